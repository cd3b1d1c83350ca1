/*
 * Builds a console message for a script error and hands its parts out through XPCOM getters. Init
 * fills the fields, and the getters read them back singly, as a log level or as one formatted
 * line. Each of these methods works on the shared fields under mLock, so the formatted line cannot
 * mix two Init calls. Two separate getter calls can, however, straddle an Init and describe
 * different errors.
 */
#include "console/ScriptError.h"

#include <prtime.h>

#include "nsIScriptError.h"
#include "nsMemory.h"
#include "nsReadableUtils.h"
#include "vemto/BuiltinClasses.h"
#include "vemto/Clock.h"
#include "vemto/ModuleFactories.h"

namespace vemto::core {

NS_IMPL_ISUPPORTS(ScriptError, nsIScriptError, nsIConsoleMessage)

namespace {

// Integer division drops the remainder: 1,234,567 microseconds become 1,234 milliseconds.
int64_t NowInMilliseconds() { return vemto::clock::NowMicroseconds() / PR_USEC_PER_MSEC; }

// The words that open the one-line form, e.g. "JavaScript Strict Warning".
const char16_t* KindOf(uint32_t flags) {
  // Strict only alters the wording. Info is tested first and ignores it, so info plus strict still
  // gives "JavaScript Info".
  const bool strict = flags & nsIScriptError::strictFlag;
  if (flags & nsIScriptError::infoFlag) return u"JavaScript Info";
  if (flags & nsIScriptError::warningFlag)
    return strict ? u"JavaScript Strict Warning" : u"JavaScript Warning";
  return strict ? u"JavaScript Strict Error" : u"JavaScript Error";
}

}  // namespace

// Stamped here too, so GetTimeStamp has a real value even if Init is never called.
ScriptError::ScriptError() : mTimeStamp(NowInMilliseconds()) {}

NS_IMETHODIMP ScriptError::Init(const nsAString& aMessage, const nsAString& aSourceName,
                                const nsAString& aSourceLine, uint32_t aLineNumber,
                                uint32_t aColumnNumber, uint32_t aFlags, const char* aCategory) {
  // Held over all the assignments, so a reader sees either the old error or the new one, never a
  // half-filled one.
  std::lock_guard<std::mutex> guard(mLock);
  mMessage.Assign(aMessage);
  mSourceName.Assign(aSourceName);
  mSourceLine.Assign(aSourceLine);
  mLineNumber = aLineNumber;
  mColumnNumber = aColumnNumber;
  mFlags = aFlags;
  // A null category is stored as an empty string, so GetCategory then returns "" and not null.
  mCategory.Assign(aCategory ? aCategory : "");
  mTimeStamp = NowInMilliseconds();
  return NS_OK;
}

// [JavaScript Error: "msg" {file: "src" line: 3 column: 5 source: "code"}];
// column and source appear only when known.
NS_IMETHODIMP ScriptError::GetMessageMoz(char16_t** aMessage) {
  if (!aMessage) return NS_ERROR_INVALID_ARG;
  // Built in a local so that the lock is needed only while the fields are read, not for the copy
  // made for the caller.
  nsString line;
  {
    std::lock_guard<std::mutex> guard(mLock);
    line.Append(u'[');
    line.Append(KindOf(mFlags));
    line.Append(u": \"");
    line.Append(mMessage);
    line.Append(u"\" {file: \"");
    line.Append(mSourceName);
    line.Append(u"\" line: ");
    line.AppendInt(mLineNumber);
    if (mColumnNumber) {
      line.Append(u" column: ");
      line.AppendInt(mColumnNumber);
    }
    if (!mSourceLine.IsEmpty()) {
      line.Append(u" source: \"");
      line.Append(mSourceLine);
      line.Append(u'"');
    }
    line.Append(u"}]");
  }
  *aMessage = ToNewUnicode(line);
  // The caller owns the returned buffer; null can only mean that the allocation failed.
  return *aMessage ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

NS_IMETHODIMP ScriptError::GetLogLevel(int32_t* aLogLevel) {
  if (!aLogLevel) return NS_ERROR_INVALID_ARG;
  std::lock_guard<std::mutex> guard(mLock);
  // Tested in the same order as in KindOf, so the level agrees with the words in the message. A
  // strict warning is still warn, and flags with neither bit count as error.
  if (mFlags & nsIScriptError::infoFlag)
    *aLogLevel = nsIConsoleMessage::info;
  else if (mFlags & nsIScriptError::warningFlag)
    *aLogLevel = nsIConsoleMessage::warn;
  else
    *aLogLevel = nsIConsoleMessage::error;
  return NS_OK;
}

NS_IMETHODIMP ScriptError::GetTimeStamp(int64_t* aTimeStamp) {
  if (!aTimeStamp) return NS_ERROR_INVALID_ARG;
  std::lock_guard<std::mutex> guard(mLock);
  *aTimeStamp = mTimeStamp;
  return NS_OK;
}

NS_IMETHODIMP ScriptError::GetErrorMessage(nsAString& aErrorMessage) {
  std::lock_guard<std::mutex> guard(mLock);
  aErrorMessage.Assign(mMessage);
  return NS_OK;
}

NS_IMETHODIMP ScriptError::GetSourceName(nsAString& aSourceName) {
  std::lock_guard<std::mutex> guard(mLock);
  aSourceName.Assign(mSourceName);
  return NS_OK;
}

NS_IMETHODIMP ScriptError::GetSourceLine(nsAString& aSourceLine) {
  std::lock_guard<std::mutex> guard(mLock);
  aSourceLine.Assign(mSourceLine);
  return NS_OK;
}

NS_IMETHODIMP ScriptError::GetLineNumber(uint32_t* aLineNumber) {
  if (!aLineNumber) return NS_ERROR_INVALID_ARG;
  std::lock_guard<std::mutex> guard(mLock);
  *aLineNumber = mLineNumber;
  return NS_OK;
}

NS_IMETHODIMP ScriptError::GetColumnNumber(uint32_t* aColumnNumber) {
  if (!aColumnNumber) return NS_ERROR_INVALID_ARG;
  std::lock_guard<std::mutex> guard(mLock);
  *aColumnNumber = mColumnNumber;
  return NS_OK;
}

NS_IMETHODIMP ScriptError::GetFlags(uint32_t* aFlags) {
  if (!aFlags) return NS_ERROR_INVALID_ARG;
  std::lock_guard<std::mutex> guard(mLock);
  *aFlags = mFlags;
  return NS_OK;
}

NS_IMETHODIMP ScriptError::GetCategory(char** aCategory) {
  if (!aCategory) return NS_ERROR_INVALID_ARG;
  // The copy is made under the lock because Init may replace the buffer behind mCategory; the
  // caller must free it.
  std::lock_guard<std::mutex> guard(mLock);
  *aCategory = NS_strdup(mCategory.get());
  return *aCategory ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

namespace {

constexpr nsCID kScriptErrorCID = NS_SCRIPTERROR_CID;

}  // namespace

VEMTO_BUILTIN_CLASS(kScriptErrorCID, NS_SCRIPTERROR_CONTRACTID, vemto::MakeEachTime<ScriptError>);

}  // namespace vemto::core
