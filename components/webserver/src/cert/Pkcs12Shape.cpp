#include "cert/Pkcs12Shape.h"

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace vemto::webserver {

namespace {

// Deeper than any PKCS#12 writer nests.
constexpr size_t kMaxDepth = 32;
constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kInteger = 0x02;
constexpr uint8_t kOid = 0x06;
constexpr uint8_t kOctetString = 0x04;
constexpr uint8_t kConstructedOctetString = 0x24;
constexpr uint8_t kExplicitZero = 0xa0;
// id-data, 1.2.840.113549.1.7.1, the content type of plain contents.
constexpr uint8_t kDataOid[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x01};

struct Span {
  const uint8_t* data;
  size_t size;
};

struct Header {
  uint8_t tag;  // the first identifier octet
  bool constructed;
  bool indefinite;
  size_t length;   // of the identifier and length octets
  size_t content;  // of the contents when not indefinite
};

// The identifier and length of the element that begins `data`; false when
// they do not fit in `size`, or its definite contents do not.
bool ReadHeader(const uint8_t* aData, size_t aSize, Header* aHeader) {
  size_t at = 0;
  if (aSize < 2) return false;
  aHeader->tag = aData[at++];
  aHeader->constructed = (aHeader->tag & 0x20) != 0;
  if ((aHeader->tag & 0x1f) == 0x1f) {
    // A high tag number: its octets up to one without the top bit.
    for (size_t octets = 0;; ++octets) {
      if (at >= aSize || octets == 4) return false;
      if (!(aData[at++] & 0x80)) break;
    }
  } else if (aHeader->tag == 0) {
    // Universal tag 0 is only an end-of-contents, which the walk reads.
    return false;
  }
  if (at >= aSize) return false;
  const uint8_t first = aData[at++];
  aHeader->indefinite = first == 0x80;
  aHeader->content = 0;
  if (first < 0x80) {
    aHeader->content = first;
  } else if (aHeader->indefinite) {
    if (!aHeader->constructed) return false;
  } else {
    const size_t octets = first & 0x7f;
    if (octets > 4 || aSize - at < octets) return false;
    for (size_t i = 0; i < octets; ++i) aHeader->content = (aHeader->content << 8) | aData[at++];
  }
  aHeader->length = at;
  return aHeader->indefinite || aHeader->content <= aSize - at;
}

// The length of the well-formed element that begins `span`: every
// constructed element in it walked to its end. 0 when there is none.
size_t WellFormedLength(Span aSpan) {
  struct Open {
    size_t end;  // of its contents; for an indefinite one, of its container's
    bool indefinite;
  };
  std::vector<Open> open;
  size_t at = 0;
  for (;;) {
    if (!open.empty()) {
      const Open& inner = open.back();
      const bool ends = inner.indefinite
                            ? inner.end - at >= 2 && aSpan.data[at] == 0 && aSpan.data[at + 1] == 0
                            : at == inner.end;
      if (ends) {
        if (inner.indefinite) at += 2;
        open.pop_back();
        if (open.empty()) return at;
        continue;
      }
    }
    const size_t limit = open.empty() ? aSpan.size : open.back().end;
    Header header;
    if (!ReadHeader(aSpan.data + at, limit - at, &header)) return 0;
    at += header.length;
    if (header.constructed) {
      if (open.size() == kMaxDepth) return 0;
      open.push_back({header.indefinite ? limit : at + header.content, header.indefinite});
    } else {
      at += header.content;
      if (open.empty()) return at;
    }
  }
}

// The contents of a well-formed element, without an end-of-contents.
Span ContentsOf(Span aElement, Header* aHeader) {
  ReadHeader(aElement.data, aElement.size, aHeader);
  const size_t size = aHeader->indefinite ? aElement.size - aHeader->length - 2 : aHeader->content;
  return {aElement.data + aHeader->length, size};
}

// The elements of well-formed contents, in order.
std::vector<Span> ChildrenOf(Span aContents) {
  std::vector<Span> children;
  while (aContents.size > 0) {
    const size_t size = WellFormedLength(aContents);
    if (size == 0) break;  // only walked contents are split
    children.push_back({aContents.data, size});
    aContents = {aContents.data + size, aContents.size - size};
  }
  return children;
}

// The bytes of an octet string, primitive or made of pieces; false for
// another element.
bool OctetsOf(Span aElement, std::vector<uint8_t>* aBytes, size_t aDepth = 0) {
  Header header;
  const Span contents = ContentsOf(aElement, &header);
  if (header.tag == kOctetString) {
    aBytes->insert(aBytes->end(), contents.data, contents.data + contents.size);
    return true;
  }
  if (header.tag != kConstructedOctetString || aDepth == kMaxDepth) return false;
  for (const Span& piece : ChildrenOf(contents)) {
    if (!OctetsOf(piece, aBytes, aDepth + 1)) return false;
  }
  return true;
}

// Whether `bytes` are one well-formed SEQUENCE spanning them exactly.
bool IsWholeSequence(const std::vector<uint8_t>& aBytes) {
  const Span span{aBytes.data(), aBytes.size()};
  return !aBytes.empty() && aBytes[0] == kSequence && WellFormedLength(span) == span.size;
}

// A ContentInfo: its content type and content. When the type is id-data,
// `*plain` holds the octets it carries.
bool ReadContentInfo(Span aElement, bool* aIsData, std::vector<uint8_t>* aPlain) {
  Header header;
  const std::vector<Span> parts = ChildrenOf(ContentsOf(aElement, &header));
  if (header.tag != kSequence || parts.size() != 2) return false;
  Header type;
  const Span oid = ContentsOf(parts[0], &type);
  if (type.tag != kOid) return false;
  Header wrapper;
  const std::vector<Span> content = ChildrenOf(ContentsOf(parts[1], &wrapper));
  if (wrapper.tag != kExplicitZero || content.size() != 1) return false;
  *aIsData = oid.size == sizeof kDataOid && std::memcmp(oid.data, kDataOid, oid.size) == 0;
  return !*aIsData || OctetsOf(content[0], aPlain);
}

// A non-negative INTEGER of at most 32 bits.
bool ReadCount(Span aElement, uint32_t* aValue) {
  Header header;
  const Span contents = ContentsOf(aElement, &header);
  if (header.tag != kInteger || contents.size == 0 || (contents.data[0] & 0x80)) return false;
  uint64_t value = 0;
  for (size_t i = 0; i < contents.size; ++i) {
    value = (value << 8) | contents.data[i];
    if (value > UINT32_MAX) return false;
  }
  *aValue = uint32_t(value);
  return true;
}

// MacData ::= SEQUENCE { mac DigestInfo, macSalt OCTET STRING,
// iterations INTEGER DEFAULT 1 }, DigestInfo ::= SEQUENCE {
// AlgorithmIdentifier, digest OCTET STRING }.
bool ReadMac(Span aElement, Pkcs12Parts* aParts) {
  Header header;
  const std::vector<Span> fields = ChildrenOf(ContentsOf(aElement, &header));
  if (header.tag != kSequence || fields.size() < 2 || fields.size() > 3) return false;
  Header infoHeader;
  const std::vector<Span> info = ChildrenOf(ContentsOf(fields[0], &infoHeader));
  if (infoHeader.tag != kSequence || info.size() != 2) return false;
  Header algorithmHeader;
  const std::vector<Span> algorithm = ChildrenOf(ContentsOf(info[0], &algorithmHeader));
  if (algorithmHeader.tag != kSequence || algorithm.empty()) return false;
  Header oidHeader;
  const Span oid = ContentsOf(algorithm[0], &oidHeader);
  if (oidHeader.tag != kOid) return false;
  Header digestHeader, saltHeader;
  const Span digest = ContentsOf(info[1], &digestHeader);
  const Span salt = ContentsOf(fields[1], &saltHeader);
  if (digestHeader.tag != kOctetString || saltHeader.tag != kOctetString) return false;
  uint32_t iterations = 1;
  if (fields.size() == 3 && !ReadCount(fields[2], &iterations)) return false;
  if (!aParts) return true;
  aParts->hasMac = true;
  aParts->macDigestOid.assign(oid.data, oid.data + oid.size);
  aParts->macDigest.assign(digest.data, digest.data + digest.size);
  aParts->macSalt.assign(salt.data, salt.data + salt.size);
  aParts->macIterations = iterations;
  return true;
}

}  // namespace

bool ReadWholePkcs12(const uint8_t* aData, size_t aLength, Pkcs12Parts* aParts) {
  const Span blob{aData, aLength};
  if (!aData || aLength == 0 || WellFormedLength(blob) != aLength) return false;
  Header header;
  const std::vector<Span> pfx = ChildrenOf(ContentsOf(blob, &header));
  if (header.tag != kSequence || pfx.size() < 2 || pfx.size() > 3) return false;
  if (pfx[0].data[0] != kInteger) return false;
  if (pfx.size() == 3 && !ReadMac(pfx[2], aParts)) return false;
  bool isData = false;
  std::vector<uint8_t> authenticatedSafe;
  if (!ReadContentInfo(pfx[1], &isData, &authenticatedSafe)) return false;
  // Signed contents (public-key integrity) are the decoder's alone.
  if (!isData) return true;
  if (!IsWholeSequence(authenticatedSafe)) return false;
  Header safeHeader;
  const Span safe{authenticatedSafe.data(), authenticatedSafe.size()};
  for (const Span& info : ChildrenOf(ContentsOf(safe, &safeHeader))) {
    std::vector<uint8_t> safeContents;
    if (!ReadContentInfo(info, &isData, &safeContents)) return false;
    if (isData && !IsWholeSequence(safeContents)) return false;
  }
  if (aParts) aParts->authenticatedSafe = std::move(authenticatedSafe);
  return true;
}

}  // namespace vemto::webserver
