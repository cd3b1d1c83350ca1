/*
 * Turns a method call on an interface into one message, runs it in the other process and brings
 * the result back. RemoteCaller::Invoke checks the slots, takes an id from the AnswerTable, sends
 * the in-values and blocks until that id is answered. Over there ServeRemoteCall parses the header
 * on the channel's thread and posts RunCall to the main thread, which rebuilds the slots, calls
 * the service and sends an InvokeAnswer. TakeRemoteAnswer then wakes the caller by id. Both sides
 * walk the parameters in declaration order with the same type information, so writer and reader
 * must change together.
 */
#include "ipc/RemoteCalls.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "ipc/Channel.h"
#include "nsCOMPtr.h"
#include "nsError.h"
#include "nsMemory.h"
#include "nsReadableUtils.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "nsThreadUtils.h"
#include "nsVariant.h"
#include "vemto/FailureCodes.h"
#include "xptcall.h"

namespace vemto::ipc {

namespace {

using vemto::xpt::FindInterface;
using vemto::xpt::FindMethod;

// How the slots of one parameter travel.
enum class Kind { Number, Text16, Text8, Chars, WideChars, Unsupported };

// Sorts by type tag alone and ignores the direction; TravelsIn and TravelsOut decide that. A tag
// that is neither a text nor arithmetic, such as an interface pointer, ends as Unsupported.
Kind KindOf(const XPTParamDescriptor& param) {
  switch (param.type.TagPart()) {
    case nsXPTType::T_DOMSTRING:
    case nsXPTType::T_ASTRING:
      return Kind::Text16;
    case nsXPTType::T_UTF8STRING:
    case nsXPTType::T_CSTRING:
      return Kind::Text8;
    case nsXPTType::T_CHAR_STR:
      return Kind::Chars;
    case nsXPTType::T_WCHAR_STR:
      return Kind::WideChars;
    default:
      return param.type.prefix.IsArithmetic() ? Kind::Number : Kind::Unsupported;
  }
}

// A string object a getter fills (a dipper) is declared "in" but carries
// a result: it travels back, never forth.
bool TravelsIn(const XPTParamDescriptor& param) { return param.IsIn() && !param.IsDipper(); }
// An in-out parameter satisfies both tests and so crosses twice, once in the Invoke and once in
// the answer; a dipper satisfies this one only.
bool TravelsOut(const XPTParamDescriptor& param) { return param.IsOut() || param.IsDipper(); }

// Null for an interface without type information as well as for an index it does not have; both
// callers check before using it.
const XPTMethodDescriptor* Method(const nsIID& iid, uint16_t index) {
  const auto* d = FindInterface(iid);
  return d ? FindMethod(d, index) : nullptr;
}

// Texts travel as UTF-8 with their length, so a NUL inside one crosses too.
std::string Utf8(const nsAString& text) {
  NS_ConvertUTF16toUTF8 utf8(text);
  return std::string(utf8.BeginReading(), utf8.Length());
}
// Copies nothing: the result points into `text`, which must outlive it.
nsDependentCSubstring Bytes(const std::string& text) {
  return nsDependentCSubstring(text.data(), uint32_t(text.size()));
}

// The bytes of a number (the tags share the variant's data-type numbers).
size_t NumberSize(uint8_t tag) { return vemto::variant::ArrayElementSize(tag); }

// A number travels as its bytes (at most 8), read from or written to where
// the slot keeps it.
void PutNumber(FieldWriter& out, uint8_t tag, const void* where) {
  // Zeroed first, because a narrow number fills only some of the 8 bytes. An int32 of -1 on a
  // little-endian machine travels as 0x00000000FFFFFFFF, without sign extension, and GetNumber
  // copies the same 4 bytes back to give -1.
  uint64_t bits = 0;
  std::memcpy(&bits, where, NumberSize(tag));
  out.I64(int64_t(bits));
}
bool GetNumber(FieldReader& in, uint8_t tag, void* where) {
  int64_t bits = 0;
  if (!in.I64(&bits)) return false;
  uint64_t value = uint64_t(bits);
  // A bool may hold only 0 or 1, so a received 2 is stored as 1.
  if (tag == nsXPTType::T_BOOL) value = value ? 1 : 0;
  std::memcpy(where, &value, NumberSize(tag));
  return true;
}

// One parameter's value from a slot, as the caller filled it.
void PutValue(FieldWriter& out, const XPTParamDescriptor& param, const nsXPTCVariant& slot) {
  // Serves both directions: Invoke writes the in-values with it, RunCall the out-values after the
  // call. For texts a missing value stays distinct from an empty one: a void string or null
  // pointer is sent as an absent text, "" as a text of length 0.
  const void* p = slot.val.p;
  switch (KindOf(param)) {
    case Kind::Number:
      // A plain in-number lies in the slot itself; for an out or indirect one the slot holds the
      // address of the number.
      PutNumber(out, param.type.TagPart(),
                TravelsOut(param) || slot.IsIndirect() ? p : static_cast<const void*>(&slot.val));
      return;
    case Kind::Text16: {
      const auto* text = static_cast<const nsAString*>(p);
      if (!text || text->IsVoid())
        out.OptionalText(std::nullopt);
      else
        out.OptionalText(Utf8(*text));
      return;
    }
    case Kind::Text8: {
      const auto* text = static_cast<const nsACString*>(p);
      if (!text || text->IsVoid())
        out.OptionalText(std::nullopt);
      else
        out.OptionalText(std::string(text->BeginReading(), text->Length()));
      return;
    }
    case Kind::Chars: {
      // An out slot holds the address of the caller's pointer, so it takes one more dereference
      // than an in slot, which is the text pointer itself.
      const char* text = TravelsOut(param) ? (p ? *static_cast<char* const*>(p) : nullptr)
                                           : static_cast<const char*>(p);
      out.OptionalText(text ? std::optional<std::string>(text) : std::nullopt);
      return;
    }
    case Kind::WideChars: {
      const char16_t* text = TravelsOut(param) ? (p ? *static_cast<char16_t* const*>(p) : nullptr)
                                               : static_cast<const char16_t*>(p);
      out.OptionalText(text ? std::optional<std::string>(Utf8(nsDependentString(text)))
                            : std::nullopt);
      return;
    }
    // Nothing is written, which would shift the values after it; Invoke and MakeSlot turn such a
    // parameter down before it gets here.
    case Kind::Unsupported:
      return;
  }
}

// An out-value into the storage the caller's slot names.
bool TakeOutValue(FieldReader& in, const XPTParamDescriptor& param, nsXPTCVariant& slot) {
  // Values are stored as they are read, so when a later one fails to parse, the earlier out-values
  // have already been written.
  void* p = slot.val.p;
  if (!p) return false;
  if (KindOf(param) == Kind::Number) return GetNumber(in, param.type.TagPart(), p);
  std::optional<std::string> text;
  if (!in.OptionalText(&text)) return false;
  switch (KindOf(param)) {
    case Kind::Text16: {
      auto* target = static_cast<nsAString*>(p);
      if (text)
        CopyUTF8toUTF16(Bytes(*text), *target);
      else
        target->SetIsVoid(true);
      return true;
    }
    case Kind::Text8: {
      auto* target = static_cast<nsACString*>(p);
      if (text)
        target->Assign(text->data(), uint32_t(text->size()));
      else
        target->SetIsVoid(true);
      return true;
    }
    // The caller gets its own heap copy to free. As a C string it ends at the first NUL, unlike
    // the string objects above.
    case Kind::Chars:
      *static_cast<char**>(p) = text ? NS_strdup(text->c_str()) : nullptr;
      return true;
    case Kind::WideChars:
      *static_cast<char16_t**>(p) =
          text ? NS_strdup(NS_ConvertUTF8toUTF16(text->c_str()).get()) : nullptr;
      return true;
    default:
      return false;
  }
}

// The storage of one parameter on the serving side.
struct Argument {
  // The slots point into this object, so it must stay where it is until the results have been
  // written. It must not be copied either: the copy would free the same two out-buffers again.
  uint64_t number = 0;
  nsString text16;
  nsCString text8;
  std::optional<std::string> chars;
  std::u16string wideChars;
  char* outChars = nullptr;
  char16_t* outWideChars = nullptr;
  ~Argument() {
    NS_Free(outChars);
    NS_Free(outWideChars);
  }
};

// Fills `slot` from the caller's in-value (or for an out-value only points
// it at storage).
bool MakeSlot(FieldReader& in, const XPTParamDescriptor& param, Argument& arg,
              nsXPTCVariant& slot) {
  const uint8_t tag = param.type.TagPart();
  slot.Init(param.type.prefix);
  std::optional<std::string> text;
  Kind kind = KindOf(param);
  // A pure out-value or a dipper has nothing in the message, so reading one here would consume the
  // next parameter's bytes.
  if (TravelsIn(param)) {
    if (kind == Kind::Number) {
      if (!GetNumber(in, tag, &arg.number)) return false;
    } else if (!in.OptionalText(&text)) {
      return false;
    }
  }
  switch (kind) {
    case Kind::Number:
      if (TravelsOut(param)) {
        // The method writes its result into arg.number, where PutValue finds it later. An in-out
        // number already holds the caller's value there, a pure out one starts at 0.
        slot.InitIndirect(&arg.number);
      } else {
        std::memcpy(&slot.val, &arg.number, NumberSize(tag));
      }
      return true;
    case Kind::Text16:
      // Without a text, only a parameter that travels in becomes void; a result string starts out
      // empty.
      if (text)
        CopyUTF8toUTF16(Bytes(*text), arg.text16);
      else if (TravelsIn(param))
        arg.text16.SetIsVoid(true);
      slot.val.p = &arg.text16;
      if (TravelsOut(param)) slot.InitIndirect(&arg.text16);
      return true;
    case Kind::Text8:
      if (text)
        arg.text8.Assign(text->data(), uint32_t(text->size()));
      else if (TravelsIn(param))
        arg.text8.SetIsVoid(true);
      slot.val.p = &arg.text8;
      if (TravelsOut(param)) slot.InitIndirect(&arg.text8);
      return true;
    case Kind::Chars:
      if (TravelsOut(param)) {
        // An in-out text is given as a heap copy, since the method may free it and put another
        // pointer in its place; ~Argument frees whichever is there at the end.
        if (text) arg.outChars = NS_strdup(text->c_str());
        slot.InitIndirect(&arg.outChars);
      } else {
        // Moved into `arg` before its address is taken, as the local `text` ends with this
        // function and the slot is used after it.
        arg.chars = std::move(text);
        slot.val.p = arg.chars ? const_cast<char*>(arg.chars->c_str()) : nullptr;
      }
      return true;
    case Kind::WideChars:
      if (TravelsOut(param)) {
        if (text) arg.outWideChars = NS_strdup(NS_ConvertUTF8toUTF16(text->c_str()).get());
        slot.InitIndirect(&arg.outWideChars);
      } else if (text) {
        // The converted text is a temporary, so it is copied into `arg` to live through the call.
        NS_ConvertUTF8toUTF16 wide(text->c_str());
        arg.wideChars.assign(wide.get(), wide.Length());
        slot.val.p = arg.wideChars.data();
      }
      return true;
    case Kind::Unsupported:
      return false;
  }
  return false;
}

// The answer is the id, the result code, then the out-values. When these are too long it calls
// itself once more without them, leaving 8 bytes of fields.
void Answer(Channel& channel, uint32_t id, nsresult rv, const std::string& outValues) {
  const std::string head = FieldWriter().U32(id).U32(uint32_t(rv)).Fields();
  switch (channel.Send(MessageType::InvokeAnswer, head + outValues)) {
    case Channel::SendResult::Sent:
      return;
    case Channel::SendResult::TooLarge:
      // The caller learns it at once rather than after its bound.
      std::fprintf(stderr,
                   "vemto-host: the results of a call (%zu bytes) are longer than one message "
                   "to the other process: it is answered as failed\n",
                   head.size() + outValues.size() + 1);
      Answer(channel, id, NS_ERROR_FAILURE, std::string());
      return;
    case Channel::SendResult::Closed:
      return;  // the caller's process is gone, and its call failed there
  }
}

// Runs on the main thread. Each way out sends an answer, since without one the caller would block
// for the whole of kCallBound.
void RunCall(Channel& channel, uint32_t id, const std::string& contract, const nsIID& iid,
             uint16_t index, const std::string& fields, size_t offset) {
  // Checked before the service is asked for, so a pair that is not registered never gets an
  // instance created on the other process's behalf.
  const XPTMethodDescriptor* method = Method(iid, index);
  if (!IsForwardedInterface(contract.c_str(), iid) || !method) {
    std::fprintf(stderr, "vemto-host: call of %s method %u from the other process refused\n",
                 contract.c_str(), unsigned(index));
    Answer(channel, id, NS_ERROR_NO_ENTRY, std::string());
    return;
  }
  const std::string params = fields.substr(offset);
  FieldReader in(params);
  const uint8_t count = method->GetParamCount();
  // Sized once and never grown: a reallocation would move the Arguments and leave the slots
  // pointing at freed storage.
  std::vector<Argument> args(count);
  std::vector<nsXPTCVariant> slots(count);
  for (uint8_t i = 0; i < count; ++i) {
    if (!MakeSlot(in, method->GetParam(i), args[i], slots[i])) {
      Answer(channel, id, NS_ERROR_INVALID_ARG, std::string());
      return;
    }
  }
  // Bytes left over mean the two sides disagree on the parameters, so the method is not run.
  if (!in.AtEnd()) {
    Answer(channel, id, NS_ERROR_INVALID_ARG, std::string());
    return;
  }
  // `rv` carries the first failure: with no service or no such interface, `target` stays null and
  // the call is skipped.
  nsresult rv = NS_OK;
  nsCOMPtr<nsISupports> service = do_GetService(contract.c_str(), &rv);
  nsCOMPtr<nsISupports> target;
  if (service) rv = service->QueryInterface(iid, getter_AddRefs(target));
  if (target) rv = NS_InvokeByIndexVemto(target, iid, index, count, count ? slots.data() : nullptr);
  FieldWriter out;
  // After a failure only the code goes back, and Invoke returns it without looking for out-values.
  if (NS_SUCCEEDED(rv)) {
    for (uint8_t i = 0; i < count; ++i)
      if (TravelsOut(method->GetParam(i))) PutValue(out, method->GetParam(i), slots[i]);
  }
  Answer(channel, id, rv, out.Fields());
}

}  // namespace

bool RemoteCaller::IsConnected() const { return mChannel->IsOpen(); }

// Blocks the calling thread for up to kCallBound. It must not run on the channel's thread, which
// delivers the answer it waits for.
nsresult RemoteCaller::Invoke(const char* aContractID, const nsIID& aIID, uint16_t aMethodIndex,
                              uint32_t aParamCount, nsXPTCVariant* aParams) {
  const XPTMethodDescriptor* method = Method(aIID, aMethodIndex);
  if (!aContractID || !method || aParamCount != method->GetParamCount() ||
      (aParamCount && !aParams))
    return NS_ERROR_INVALID_ARG;
  // All parameters are checked before an id is taken, so a refusal here leaves nothing waiting in
  // the table.
  for (uint8_t i = 0; i < aParamCount; ++i) {
    const XPTParamDescriptor& param = method->GetParam(i);
    if (KindOf(param) == Kind::Unsupported || param.type.prefix.IsArray())
      return NS_ERROR_NOT_IMPLEMENTED;
    if (TravelsOut(param) && !aParams[i].val.p) return NS_ERROR_INVALID_POINTER;
  }
  // Taken before the send, so that even an immediate answer finds its entry. An id of 0 means no
  // call may start.
  uint32_t id = mAnswers->Begin();
  if (!id) return NS_ERROR_NOT_AVAILABLE;
  char iid[nsID::kIDStringLength];
  aIID.ToProvidedString(iid);
  FieldWriter out;
  out.U32(id).Text(aContractID).Text(iid).U32(aMethodIndex);
  for (uint8_t i = 0; i < aParamCount; ++i)
    if (TravelsIn(method->GetParam(i))) PutValue(out, method->GetParam(i), aParams[i]);
  switch (mChannel->Send(MessageType::Invoke, out.Fields())) {
    case Channel::SendResult::Sent:
      break;
    case Channel::SendResult::TooLarge:
      // Nothing was sent, so no answer will come; the zero wait finishes with the id instead of
      // leaving it pending.
      mAnswers->Wait(id, std::chrono::milliseconds(0));
      std::fprintf(stderr,
                   "vemto-host: call of %s method %u refused: its arguments take %zu bytes, more "
                   "than the %zu bytes of a message to the other process\n",
                   aContractID, unsigned(aMethodIndex), out.Fields().size() + 1, kMaxBody);
      return NS_ERROR_INVALID_ARG;
    case Channel::SendResult::Closed:
      mAnswers->Wait(id, std::chrono::milliseconds(0));
      return NS_ERROR_NOT_AVAILABLE;
  }
  std::optional<std::string> answer = mAnswers->Wait(id, kCallBound);
  if (!answer) {
    // The channel still open: the other process takes messages (and may
    // answer the keeper's liveness check) but does not run the call, its
    // main thread busy or stuck. Said here, since nothing else notices it;
    // a closed channel has said so already.
    if (mChannel->IsOpen())
      std::fprintf(stderr,
                   "vemto-host: call of %s method %u: no answer from the other process in %lld s\n",
                   aContractID, unsigned(aMethodIndex), static_cast<long long>(kCallBound.count()));
    return NS_ERROR_NOT_AVAILABLE;
  }
  FieldReader in(*answer);
  uint32_t rv = 0;
  // An answer without its result: the other process's fault, not its end.
  if (!in.U32(&rv)) return NS_ERROR_UNEXPECTED;
  if (NS_FAILED(nsresult(rv))) return nsresult(rv);
  for (uint8_t i = 0; i < aParamCount; ++i)
    if (TravelsOut(method->GetParam(i)) && !TakeOutValue(in, method->GetParam(i), aParams[i]))
      return NS_ERROR_UNEXPECTED;
  // The code is passed on as received, so a success code other than NS_OK reaches the caller too.
  return nsresult(rv);
}

// Runs on the channel's thread and judges only the header. Parameters that do not fit are answered
// by RunCall as an error, while false here makes the link reject the message.
bool ServeRemoteCall(const std::shared_ptr<Channel>& channel, const Message& message) {
  FieldReader in(message.fields);
  uint32_t id = 0, index = 0;
  std::string contract, iidText;
  nsIID iid{};
  // The index is narrowed to 16 bits below, where 65536 would turn into method 0. A NUL is refused
  // because c_str() would end there and name something other than the text received.
  if (!in.U32(&id) || !in.Text(&contract) || !in.Text(&iidText) || !in.U32(&index) ||
      index > 0xffff || contract.find('\0') != std::string::npos ||
      iidText.find('\0') != std::string::npos || !iid.Parse(iidText.c_str()))
    return false;
  // The parameters follow the header; they are read against the method's
  // type information on the main thread.
  size_t offset = 4 + 4 + contract.size() + 4 + iidText.size() + 4;
  // The task holds the channel and its own copy of the fields, as `message` may be gone when it
  // runs. With a 20-byte contract and a 38-byte IID text the offset is 4+4+20+4+38+4 = 74.
  NS_DispatchToMainThread(NS_NewRunnableFunction(
      "RemoteCall", [channel, id, contract, iid, index, fields = message.fields, offset] {
        RunCall(*channel, id, contract, iid, uint16_t(index), fields, offset);
      }));
  return true;
}

bool TakeRemoteAnswer(AnswerTable& answers, const Message& message) {
  FieldReader in(message.fields);
  uint32_t id = 0;
  // Having read the id, the message has at least 4 bytes, so substr(4) is valid. With exactly 4
  // the waiting Invoke gets an empty answer and returns NS_ERROR_UNEXPECTED.
  if (!in.U32(&id)) return false;
  answers.Answer(id, message.fields.substr(4));  // a late answer is dropped
  return true;
}

}  // namespace vemto::ipc
