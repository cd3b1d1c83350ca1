// The one reader of AMF packets: it walks the envelope, the markers of both
// encodings, the AMF3 reference tables and the bounds on nesting and on the
// number of values, and leaves what each value becomes to its Model (the
// first-generation values of reader/AMFAnyReader.h, the platform variants of
// reader/AMFValueReader.h).
//
// A Model names the interface of its values (Value) and what holds an
// object or array while its members arrive (Container), and answers:
//   Empty, BooleanByte (the AMF0 boolean's byte), Boolean, Number, Integer
//   (the raw 29-bit pattern), Text, Xml, Date (the time; the zone is read
//   and dropped), ByteArray (takes the PR_Malloc'd bytes, null when the
//   length is 0), and kAMF0Reference, the failure an AMF0 reference reads as;
//   NewObject, NewList (with the declared count, a hint only), Member,
//   Element, EcmaCount and ClassName (after the members), Finish.
//
// AMF3 values may point back at earlier strings, objects and traits of the
// same header or body value; the tables start empty for each of them. A
// reference to an entry not yet seen, or to a container still being read
// (a cycle), fails the read. A reference shares the value it points at and
// costs what that value stands for (codec/ValueBudget.h), over the whole
// packet: its decoded values never cost more than a bound tied to the bytes
// that carried them.
#ifndef AMF_CODEC_WIREREADER_H
#define AMF_CODEC_WIREREADER_H

#include <prmem.h>

#include <cstdint>

#include "Log4Sequence.h"
#include "codec/AMF3Tables.h"
#include "codec/AMFMarkers.h"
#include "codec/AMFNesting.h"
#include "codec/ValueBudget.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIAMFInputStream.h"
#include "nsIInputStream.h"
#include "nsString.h"

namespace vemto::amf {

template <class Model>
class WireReader {
 public:
  using Value = typename Model::Value;
  using Container = typename Model::Container;

  explicit WireReader(nsIAMFInputStream* aStream) : mStream(aStream) {}

  // The whole packet: aSink.Version(version), then aSink.Header(name,
  // must-understand byte, value) and aSink.Body(target, response, value) in
  // the order they arrive. Bytes after the last body are not read.
  template <class Sink>
  nsresult ReadPacket(Sink& aSink);

 private:
  // A header or body value: its length field (not used), then one AMF0
  // value with fresh AMF3 tables.
  nsresult ReadTopValue(nsCOMPtr<Value>& aValue);
  nsresult ReadNext(bool aAMF3, nsCOMPtr<Value>& aValue);
  // Every value passes here once, where it is counted (a reference counts
  // again for what it stands for where it is resolved).
  nsresult Decode(bool aAMF3, uint8_t aMarker, nsCOMPtr<Value>& aValue);

  nsresult ReadAMF0(uint8_t aMarker, nsCOMPtr<Value>& aValue);
  nsresult ReadContainerAMF0(uint8_t aMarker, nsCOMPtr<Value>& aValue);
  nsresult ReadMembersAMF0(Container& aContainer);

  nsresult ReadAMF3(uint8_t aMarker, nsCOMPtr<Value>& aValue);
  nsresult ReadContainerAMF3(uint8_t aMarker, nsCOMPtr<Value>& aValue);
  // AMF3 members up to the empty name.
  nsresult ReadMembersAMF3(Container& aContainer);
  nsresult ReadByteArray(nsCOMPtr<Value>& aValue);

  nsCOMPtr<nsIAMFInputStream> mStream;
  Model mModel;
  ContainerDepth mDepth;
  AMF3Tables<Value> mTables;
  ValueBudget mBudget;
};

template <class Model>
template <class Sink>
nsresult WireReader<Model>::ReadPacket(Sink& aSink) {
  uint16_t version = 0;
  nsresult rv = mStream->ReadInt16(&version);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aSink.Version(version);
  NS_ENSURE_SUCCESS(rv, rv);
  uint16_t count = 0;
  rv = mStream->ReadInt16(&count);
  NS_ENSURE_SUCCESS(rv, rv);
  for (uint16_t i = 0; i < count; ++i) {
    nsCString name;
    rv = mStream->ReadUTF(name);
    NS_ENSURE_SUCCESS(rv, rv);
    uint8_t mustUnderstand = 0;
    rv = mStream->ReadByte(&mustUnderstand);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<Value> value;
    rv = ReadTopValue(value);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = aSink.Header(name, mustUnderstand, value);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  rv = mStream->ReadInt16(&count);
  NS_ENSURE_SUCCESS(rv, rv);
  for (uint16_t i = 0; i < count; ++i) {
    nsCString target, response;
    rv = mStream->ReadUTF(target);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = mStream->ReadUTF(response);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<Value> value;
    rv = ReadTopValue(value);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = aSink.Body(target, response, value);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

template <class Model>
nsresult WireReader<Model>::ReadTopValue(nsCOMPtr<Value>& aValue) {
  uint32_t length = 0;
  nsresult rv = mStream->ReadInt32(&length);
  NS_ENSURE_SUCCESS(rv, rv);
  mTables.Clear();
  rv = ReadNext(false, aValue);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

template <class Model>
nsresult WireReader<Model>::ReadNext(bool aAMF3, nsCOMPtr<Value>& aValue) {
  uint8_t marker = 0;
  nsresult rv = mStream->ReadByte(&marker);
  NS_ENSURE_SUCCESS(rv, rv);
  return Decode(aAMF3, marker, aValue);
}

template <class Model>
nsresult WireReader<Model>::Decode(bool aAMF3, uint8_t aMarker, nsCOMPtr<Value>& aValue) {
  nsresult rv = mBudget.Node();
  if (NS_FAILED(rv)) return rv;
  return aAMF3 ? ReadAMF3(aMarker, aValue) : ReadAMF0(aMarker, aValue);
}

template <class Model>
nsresult WireReader<Model>::ReadAMF0(uint8_t aMarker, nsCOMPtr<Value>& aValue) {
  nsresult rv = NS_OK;
  switch (aMarker) {
    case amf0::kNumber: {
      double number = 0;
      rv = mStream->ReadDouble(&number);
      NS_ENSURE_SUCCESS(rv, rv);
      return mModel.Number(number, aValue);
    }
    case amf0::kBoolean: {
      uint8_t byte = 0;
      rv = mStream->ReadByte(&byte);
      NS_ENSURE_SUCCESS(rv, rv);
      return mModel.BooleanByte(byte, aValue);
    }
    case amf0::kString: {
      nsCString text;
      rv = mStream->ReadUTF(text);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = mBudget.Carried(text.Length());
      if (NS_FAILED(rv)) return rv;
      return mModel.Text(text, aValue);
    }
    case amf0::kObject:
    case amf0::kEcmaArray:
    case amf0::kStrictArray:
    case amf0::kTypedObject:
      return ReadContainerAMF0(aMarker, aValue);
    case amf0::kNull:
    case amf0::kUndefined:
      return mModel.Empty(aValue);
    case amf0::kReference:
      return Model::kAMF0Reference;
    case amf0::kDate: {
      double time = 0;
      uint16_t zone = 0;
      rv = mStream->ReadDouble(&time);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = mStream->ReadInt16(&zone);
      NS_ENSURE_SUCCESS(rv, rv);
      return mModel.Date(time, aValue);
    }
    case amf0::kXmlDocument: {
      nsCString text;
      rv = mStream->ReadLongUTF(text);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = mBudget.Carried(text.Length());
      if (NS_FAILED(rv)) return rv;
      return mModel.Xml(text, aValue);
    }
    case amf0::kSwitchToAMF3: {
      uint8_t marker = 0;
      rv = mStream->ReadByte(&marker);
      NS_ENSURE_SUCCESS(rv, rv);
      return ReadAMF3(marker, aValue);
    }
    default:
      return NS_ERROR_FAILURE;
  }
}

template <class Model>
nsresult WireReader<Model>::ReadContainerAMF0(uint8_t aMarker, nsCOMPtr<Value>& aValue) {
  ContainerLevel level(mDepth);
  if (!level.Entered()) return NS_ERROR_FAILURE;
  nsresult rv = NS_OK;
  nsCString className;
  uint32_t count = 0;
  if (aMarker == amf0::kTypedObject) {
    rv = mStream->ReadUTF(className);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = mBudget.Carried(className.Length());
    if (NS_FAILED(rv)) return rv;
  } else if (aMarker == amf0::kEcmaArray || aMarker == amf0::kStrictArray) {
    rv = mStream->ReadInt32(&count);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  Container container;
  if (aMarker == amf0::kStrictArray) {
    rv = mModel.NewList(count, container);
    NS_ENSURE_SUCCESS(rv, rv);
    for (uint32_t i = 0; i < count; ++i) {
      nsCOMPtr<Value> element;
      rv = ReadNext(false, element);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = mModel.Element(container, element);
      NS_ENSURE_SUCCESS(rv, rv);
    }
  } else {
    rv = mModel.NewObject(container);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = ReadMembersAMF0(container);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (aMarker == amf0::kEcmaArray) rv = mModel.EcmaCount(container, count);
  if (aMarker == amf0::kTypedObject) rv = mModel.ClassName(container, className);
  NS_ENSURE_SUCCESS(rv, rv);
  return mModel.Finish(container, aValue);
}

template <class Model>
nsresult WireReader<Model>::ReadMembersAMF0(Container& aContainer) {
  // The members end at the first end marker, whatever name stands before.
  for (;;) {
    nsCString name;
    uint8_t marker = 0;
    nsresult rv = mStream->ReadUTF(name);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = mStream->ReadByte(&marker);
    NS_ENSURE_SUCCESS(rv, rv);
    if (marker == amf0::kObjectEnd) return NS_OK;
    rv = mBudget.Carried(name.Length());
    if (NS_FAILED(rv)) return rv;
    nsCOMPtr<Value> value;
    rv = Decode(false, marker, value);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = mModel.Member(aContainer, name, value);
    NS_ENSURE_SUCCESS(rv, rv);
  }
}

template <class Model>
nsresult WireReader<Model>::ReadAMF3(uint8_t aMarker, nsCOMPtr<Value>& aValue) {
  nsresult rv = NS_OK;
  switch (aMarker) {
    case amf3::kNull:
      return mModel.Empty(aValue);
    case amf3::kFalse:
    case amf3::kTrue:
      return mModel.Boolean(aMarker == amf3::kTrue, aValue);
    case amf3::kInteger: {
      uint32_t bits = 0;
      rv = ReadU29(mStream, &bits);
      NS_ENSURE_SUCCESS(rv, rv);
      return mModel.Integer(bits, aValue);
    }
    case amf3::kDouble: {
      double number = 0;
      rv = mStream->ReadDouble(&number);
      NS_ENSURE_SUCCESS(rv, rv);
      return mModel.Number(number, aValue);
    }
    case amf3::kString: {
      nsCString text;
      size_t entry = 0;
      rv = mTables.ReadString(mStream, mBudget, text, &entry);
      NS_ENSURE_SUCCESS(rv, rv);
      if (entry != mTables.kInline && mTables.StringValue(entry)) {
        aValue = mTables.StringValue(entry);
        return NS_OK;
      }
      rv = mModel.Text(text, aValue);
      NS_ENSURE_SUCCESS(rv, rv);
      if (entry != mTables.kInline) mTables.KeepStringValue(entry, aValue);
      return NS_OK;
    }
    case amf3::kArray:
    case amf3::kObject:
      return ReadContainerAMF3(aMarker, aValue);
    case amf3::kByteArray:
      return ReadByteArray(aValue);
    default:
      return NS_ERROR_FAILURE;
  }
}

template <class Model>
nsresult WireReader<Model>::ReadContainerAMF3(uint8_t aMarker, nsCOMPtr<Value>& aValue) {
  uint32_t header = 0;
  nsresult rv = ReadU29(mStream, &header);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!(header & 1)) return mTables.Reference(header >> 1, mBudget, aValue);
  const ValueCost before = mBudget.Spent();
  const bool array = aMarker == amf3::kArray;
  if (!array) {
    rv = mTables.ReadTraits(mStream, mBudget, header);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  const uint32_t count = array ? header >> 1 : 0;
  ContainerLevel level(mDepth);
  if (!level.Entered()) return NS_ERROR_FAILURE;
  size_t slot = 0;
  rv = mTables.Reserve(slot);
  NS_ENSURE_SUCCESS(rv, rv);
  Container container;
  rv = array ? mModel.NewList(count, container) : mModel.NewObject(container);
  NS_ENSURE_SUCCESS(rv, rv);
  // The named entries first, then an array's dense ones.
  rv = ReadMembersAMF3(container);
  NS_ENSURE_SUCCESS(rv, rv);
  for (uint32_t i = 0; i < count; ++i) {
    nsCOMPtr<Value> element;
    rv = ReadNext(true, element);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = mModel.Element(container, element);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  rv = mModel.Finish(container, aValue);
  NS_ENSURE_SUCCESS(rv, rv);
  // The container itself (counted before it was opened) and all it holds.
  const ValueCost after = mBudget.Spent();
  mTables.Fill(slot, aValue, {after.nodes - before.nodes + 1, after.bytes - before.bytes});
  return NS_OK;
}

template <class Model>
nsresult WireReader<Model>::ReadMembersAMF3(Container& aContainer) {
  for (;;) {
    nsCString name;
    nsresult rv = mTables.ReadString(mStream, mBudget, name);
    NS_ENSURE_SUCCESS(rv, rv);
    if (name.IsEmpty()) return NS_OK;
    nsCOMPtr<Value> value;
    rv = ReadNext(true, value);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = mModel.Member(aContainer, name, value);
    NS_ENSURE_SUCCESS(rv, rv);
  }
}

template <class Model>
nsresult WireReader<Model>::ReadByteArray(nsCOMPtr<Value>& aValue) {
  uint32_t header = 0;
  nsresult rv = ReadU29(mStream, &header);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!(header & 1)) return mTables.Reference(header >> 1, mBudget, aValue);
  uint32_t length = header >> 1;
  rv = mBudget.Carried(length);
  if (NS_FAILED(rv)) return rv;
  uint8_t* bytes = nullptr;
  if (length != 0) {
    rv = mStream->ReadAllocatedBytes(length, &bytes);
    if (NS_FAILED(rv)) PR_Free(bytes);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  rv = mModel.ByteArray(length, bytes, aValue);
  NS_ENSURE_SUCCESS(rv, rv);
  return mTables.Append(aValue, {1, length});
}

// For the models: a new instance of aId as Made, set by aInit, handed out
// as aValue.
template <class Made, class Value, class Id, class Init>
nsresult NewValue(const Id& aId, nsCOMPtr<Value>& aValue, Init&& aInit) {
  nsresult rv = NS_OK;
  nsCOMPtr<Made> made = do_CreateInstance(aId, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aInit(made.get());
  NS_ENSURE_SUCCESS(rv, rv);
  aValue = made;
  return NS_OK;
}

// What both parsers do: read the packet of aInput into a new object of
// aPacketCID through a Sink made on it, handed out only when the whole
// packet has been read.
template <class Model, class Sink, class Packet>
nsresult ParsePacket(nsIInputStream* aInput, const nsCID& aPacketCID, Packet** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  static constexpr nsCID kInputStreamCID = NS_AMFINPUTSTREAM_CID;
  nsresult rv = NS_OK;
  nsCOMPtr<Packet> packet = do_CreateInstance(aPacketCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIAMFInputStream> stream = do_CreateInstance(kInputStreamCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = stream->Init(aInput);
  NS_ENSURE_SUCCESS(rv, rv);
  Sink sink{packet};
  WireReader<Model> reader(stream);
  rv = reader.ReadPacket(sink);
  NS_ENSURE_SUCCESS(rv, rv);
  packet.forget(aResult);
  return NS_OK;
}

// A parser's ParseFromString: its ParseFromStream over aInput, read in place.
template <class Parser, class Packet>
nsresult ParseString(Parser* aParser, const nsACString& aInput, Packet** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  nsCOMPtr<nsIInputStream> input;
  nsresult rv = ShareAsStream(aInput, input);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aParser->ParseFromStream(input, aResult);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

}  // namespace vemto::amf

#endif
