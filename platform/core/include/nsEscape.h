// Percent-encoding and decoding of URL text. The IO service's nsINetUtil
// methods and the URL parser use the same functions, so a text escaped here
// reads the same everywhere.
#ifndef VEMTO_NSESCAPE_H
#define VEMTO_NSESCAPE_H

#include <cstdint>

#include "nsString.h"

// NS_Escape masks: which characters stay as they are.
enum nsEscapeMask : uint32_t {
  url_All = 0,       // none: every byte is encoded
  url_XAlphas = 1,   // letters, digits and "*-.@_"
  url_XPAlphas = 2,  // those, "+" and "/"; a space becomes "+"
  url_Path = 4,      // unreserved, sub-delimiters, "@" and "/"
};

// NS_EscapeURL / NS_UnescapeURL flags. A character stays as it is when any
// of the given URL parts allows it; the modifiers refine that.
enum EscapeURLFlags : uint32_t {
  esc_Scheme = 1u << 0,
  esc_Username = 1u << 1,
  esc_Password = 1u << 2,
  esc_Host = 1u << 3,
  esc_Directory = 1u << 4,
  esc_FileBaseName = 1u << 5,
  esc_FileExtension = 1u << 6,
  esc_Param = 1u << 7,
  esc_Query = 1u << 8,
  esc_Ref = 1u << 9,
  esc_FilePath = esc_Directory | esc_FileBaseName | esc_FileExtension,
  esc_Minimal = (1u << 10) - 1,  // every part
  esc_Forced = 1u << 10,         // "%" is encoded even where it begins a valid escape
  esc_OnlyASCII = 1u << 11,      // leaves non-ASCII bytes alone / decodes ASCII only
  esc_OnlyNonASCII = 1u << 12,   // touches non-ASCII bytes only
  esc_AlwaysCopy = 1u << 13,     // accepted; the result is always a full copy
  esc_Colon = 1u << 14,          // encodes ":" too
  esc_SkipControl = 1u << 15,    // leaves control characters (and their escapes) alone
};

// Escapes `str` for one of the nsEscapeMask values into `out` (replacing its
// content). Other masks: NS_ERROR_INVALID_ARG, `out` untouched.
nsresult NS_Escape(const nsACString& str, uint32_t mask, nsACString& out);

// Escapes `str` for the URL parts in `flags` into `out` (replacing its
// content, whether or not anything needed escaping). Returns whether the
// result differs from `str`.
bool NS_EscapeURL(const nsACString& str, uint32_t flags, nsACString& out);

// Decodes every valid %HH of `str` in place (subject to esc_OnlyASCII,
// esc_OnlyNonASCII and esc_SkipControl); "%", "%4" and "%zz" stay as they
// are. Returns whether anything was decoded.
bool NS_UnescapeURL(nsACString& str, uint32_t flags = 0);

#endif
