// "@vemto/ipc/observerservice;1": observers join the host's own observer
// service; a topic notified without a subject is told here and, when the
// other host process is connected, there too (on its main thread, in order,
// data unchanged, null data staying null). A subject cannot cross: such a
// topic stays local, and says so. A topic too long for one message is
// refused, here too, so that the two processes never see different topics.
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

#include "ipc/Channel.h"
#include "ipc/TopicLink.h"
#include "nsCOMPtr.h"
#include "nsIObserverService.h"
#include "nsISupportsImpl.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "nsThreadUtils.h"
#include "vemto/BuiltinClasses.h"
#include "vemto/ModuleFactories.h"

namespace vemto::ipc {
namespace {

std::mutex& Lock() {
  static std::mutex* lock = new std::mutex();  // outlives static destructors
  return *lock;
}
std::shared_ptr<Channel> gChannel;  // under Lock()

std::shared_ptr<Channel> TopicChannel() {
  std::lock_guard<std::mutex> hold(Lock());
  return gChannel;
}

nsCOMPtr<nsIObserverService> HostService() {
  return do_GetService("@mozilla.org/observer-service;1");
}

class IpcObserverService final : public nsIObserverService {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS

  NS_IMETHOD AddObserver(nsIObserver* aObserver, const char* aTopic, bool aOwnsWeak) override {
    nsCOMPtr<nsIObserverService> host = HostService();
    return host ? host->AddObserver(aObserver, aTopic, aOwnsWeak) : NS_ERROR_NOT_AVAILABLE;
  }
  NS_IMETHOD RemoveObserver(nsIObserver* aObserver, const char* aTopic) override {
    nsCOMPtr<nsIObserverService> host = HostService();
    return host ? host->RemoveObserver(aObserver, aTopic) : NS_ERROR_NOT_AVAILABLE;
  }
  NS_IMETHOD EnumerateObservers(const char* aTopic, nsISimpleEnumerator** aResult) override {
    nsCOMPtr<nsIObserverService> host = HostService();
    return host ? host->EnumerateObservers(aTopic, aResult) : NS_ERROR_NOT_AVAILABLE;
  }
  NS_IMETHOD NotifyObservers(nsISupports* aSubject, const char* aTopic,
                             const char16_t* aData) override {
    if (!aTopic) return NS_ERROR_INVALID_ARG;
    nsCOMPtr<nsIObserverService> host = HostService();
    if (!host) return NS_ERROR_NOT_AVAILABLE;
    nsresult rv = Forward(aSubject, aTopic, aData);
    if (NS_FAILED(rv)) return rv;
    return host->NotifyObservers(aSubject, aTopic, aData);
  }

 private:
  ~IpcObserverService() = default;

  // NS_OK when the topic may be told here: sent, or not for the other
  // process (a host topic, a subject, no link, the other process gone).
  static nsresult Forward(nsISupports* aSubject, const char* aTopic, const char16_t* aData) {
    if (IsHostTopic(aTopic)) return NS_OK;
    std::shared_ptr<Channel> channel = TopicChannel();
    if (!channel) return NS_OK;
    if (aSubject) {
      if (channel->IsOpen())
        std::fprintf(stderr, "vemto-host: topic \"%s\" has a subject and stays in this process\n",
                     aTopic);
      return NS_OK;
    }
    std::optional<std::string> data;
    if (aData) {
      NS_ConvertUTF16toUTF8 utf8(aData);
      data.emplace(utf8.BeginReading(), utf8.Length());
    }
    const std::string fields = FieldWriter().Text(aTopic).OptionalText(data).Fields();
    switch (channel->Send(MessageType::Topic, fields)) {
      case Channel::SendResult::Sent:
        return NS_OK;
      case Channel::SendResult::TooLarge:
        std::fprintf(stderr,
                     "vemto-host: topic \"%.200s\" refused: with its data it takes %zu bytes, "
                     "more than the %zu bytes of a message to the other process\n",
                     aTopic, fields.size() + 1, kMaxBody);
        return NS_ERROR_INVALID_ARG;
      case Channel::SendResult::Closed:
        return NS_OK;  // the other process is gone: topics stay here
    }
    return NS_OK;
  }
};
NS_IMPL_ISUPPORTS(IpcObserverService, nsIObserverService)

constexpr nsCID kIpcObserverServiceCID = NS_IPCOBSERVERSERVICE_CID;

}  // namespace

void SetTopicChannel(std::shared_ptr<Channel> channel) {
  std::lock_guard<std::mutex> hold(Lock());
  gChannel = std::move(channel);
}

bool IsHostTopic(const std::string& topic) {
  return topic == "app-startup" || topic == "profile-after-change" || topic == "quit-application" ||
         topic == "xpcom-shutdown" || topic == "nsPref:changed";
}

bool ReceiveTopic(const Message& message) {
  FieldReader fields(message.fields);
  std::string topic;
  std::optional<std::string> data;
  if (message.type != MessageType::Topic || !fields.Text(&topic) || !fields.OptionalText(&data) ||
      !fields.AtEnd() || topic.find('\0') != std::string::npos)
    return false;
  // The peer never sends these; one that does is not obeyed.
  if (IsHostTopic(topic)) return true;
  // Posted in arrival order to the one main thread, so they are told in order.
  NS_DispatchToMainThread(NS_NewRunnableFunction("IpcObserverService::Receive", [topic, data] {
    nsCOMPtr<nsIObserverService> host = HostService();
    if (!host) return;
    NS_ConvertUTF8toUTF16 wide(data ? nsDependentCSubstring(data->data(), uint32_t(data->size()))
                                    : nsDependentCSubstring());
    host->NotifyObservers(nullptr, topic.c_str(), data ? wide.get() : nullptr);
  }));
  return true;
}

}  // namespace vemto::ipc

VEMTO_BUILTIN_CLASS(vemto::ipc::kIpcObserverServiceCID, NS_IPCOBSERVERSERVICE_CONTRACTID,
                    vemto::MakeEachTime<vemto::ipc::IpcObserverService>);
