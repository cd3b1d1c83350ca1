// Method calls of a proxy in one host process, run by the service's
// instance in the other. The caller's slots are marshalled by the
// interface's type information: numbers, booleans, characters and strings
// travel (texts with their length, a NUL inside one included); an
// interface, an array or an IID does not (NS_ERROR_NOT_IMPLEMENTED before
// anything is sent). Arguments too long for one message are refused before
// anything is sent (NS_ERROR_INVALID_ARG). The other process runs the call
// on its main thread, for registered (contract, interface) pairs only
// (NS_ERROR_NO_ENTRY for another), and answers the result with the
// out-values; results too long for one message come back as
// NS_ERROR_FAILURE. No answer within 5 s, or no other process:
// NS_ERROR_NOT_AVAILABLE; an answer that comes later is dropped.
#ifndef VEMTO_IPC_REMOTECALLS_H
#define VEMTO_IPC_REMOTECALLS_H

#include <chrono>
#include <memory>

#include "ipc/AnswerTable.h"
#include "ipc/ChannelMessage.h"
#include "vemto/MultiProcessProxy.h"

namespace vemto::ipc {

class Channel;

constexpr std::chrono::seconds kCallBound{5};

// The calling side: what vemto::InvokeInOtherProcess uses while the channel
// is open.
class RemoteCaller final : public vemto::OtherProcess {
 public:
  RemoteCaller(std::shared_ptr<Channel> channel, std::shared_ptr<AnswerTable> answers)
      : mChannel(std::move(channel)), mAnswers(std::move(answers)) {}
  bool IsConnected() const override;
  nsresult Invoke(const char* aContractID, const nsIID& aIID, uint16_t aMethodIndex,
                  uint32_t aParamCount, nsXPTCVariant* aParams) override;

 private:
  const std::shared_ptr<Channel> mChannel;
  const std::shared_ptr<AnswerTable> mAnswers;
};

// The serving side: an Invoke message, run on the main thread and answered
// on `channel` (which must outlive the posted call or be closed first).
// False when the message does not parse.
bool ServeRemoteCall(const std::shared_ptr<Channel>& channel, const Message& message);
// An InvokeAnswer: handed to its waiting caller.
bool TakeRemoteAnswer(AnswerTable& answers, const Message& message);

}  // namespace vemto::ipc

#endif
