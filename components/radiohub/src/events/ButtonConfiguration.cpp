// The button enables a page of the player sets for a paired e-paper device,
// sent to the web-server process that holds the devices, and applied there:
// {"location":<unsigned>,"boutonConfigurations":[{"buttonId":1-3,
// "enable":<bool>},...]}. Bit 31 of the location marks an e-paper device,
// whose slot is in bits 0 to 11.
#include "hub/HubLog.h"
#include "hub/nsRadioHub.h"
#include "nsIDataType.h"
#include "nsIObserverService.h"
#include "nsIPropertyBag.h"
#include "nsIPropertyBag2.h"
#include "nsIVariant.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "vemto/JsonUtils.h"

namespace {

constexpr uint32_t kTavrinLocation = 0x80000000u;
constexpr uint32_t kSlotMask = 0xFFFu;

// The elements of a variant array of interfaces, released with the holder.
struct InterfaceArray {
  ~InterfaceArray() {
    if (elements) NS_FREE_XPCOM_ISUPPORTS_POINTER_ARRAY(count, elements);
  }
  uint32_t count = 0;
  nsISupports** elements = nullptr;
};

}  // namespace

NS_IMETHODIMP nsRadioHub::SetButtonConfiguration(nsIPropertyBag* aConfig) {
  HUB_TRACE_BEGIN();
  if (IsWebServerProcess()) return RefuseInWebServer();
  NS_ENSURE_ARG_POINTER(aConfig);
  // The caller's bag is written out before the monitor is taken: it is the
  // caller's, and its size is bounded only by the writer's own bounds.
  nsAutoCString json;
  nsresult rv = JsonUtils::serializeToJSON(aConfig, json);
  NS_ENSURE_SUCCESS(rv, rv);
  mozilla::ReentrantMonitorAutoEnter lock(mMonitor);
  LOG4_DEBUG(mLogger, "String from bag :%s", json.get());
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_IPCOBSERVERSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = observers->NotifyObservers(nullptr, "radioHub.setButtonConfiguration",
                                  NS_ConvertUTF8toUTF16(json).get());
  NS_ENSURE_SUCCESS(rv, rv);
  HUB_TRACE_END();
  return NS_OK;
}

nsresult nsRadioHub::GeckoSetButtonConfiguration(const nsACString& aText) {
  HUB_TRACE_BEGIN();
  if (!IsWebServerProcess()) return RefuseOutsideWebServer();
  LOG4_DEBUG(mLogger, "Stringify bag: %s", PromiseFlatCString(aText).get());
  nsCOMPtr<nsIVariant> value;
  nsresult rv = JsonUtils::parseFromString(aText, getter_AddRefs(value));
  NS_ENSURE_SUCCESS(rv, rv);
  if (!value) {
    LOG4_ERROR(mLogger, "Error in configuration file content");
    return NS_ERROR_FAILURE;
  }
  nsCOMPtr<nsISupports> object;
  rv = value->GetAsISupports(getter_AddRefs(object));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIPropertyBag2> bag = do_QueryInterface(object);
  NS_ENSURE_TRUE(bag, NS_ERROR_UNEXPECTED);
  uint32_t location = 0;
  if (NS_FAILED(bag->GetPropertyAsUint32(u"location"_ns, &location))) {
    LOG4_WARN(mLogger, "No location key, wrong bag");
    return NS_ERROR_FAILURE;
  }
  LOG4_DEBUG(mLogger, "Found location key : value %u", location);

  if (location & kTavrinLocation) {
    const uint32_t slot = location & kSlotMask;
    // The engine reads the flags under the monitor, on its own thread.
    mozilla::ReentrantMonitorAutoEnter lock(mMonitor);
    if (slot < 1 || slot > kMaxPairedDevices || slot > mTavrins.size()) {
      LOG4_DEBUG(mLogger, "Wrong tavrin Id in location attribute %u", slot);
      return NS_ERROR_FAILURE;
    }
    nsCOMPtr<nsIVariant> list;
    if (NS_FAILED(bag->GetProperty(u"boutonConfigurations"_ns, getter_AddRefs(list))) || !list) {
      LOG4_WARN(mLogger, "Fail to get boutonConfigurations as property");
      return NS_ERROR_FAILURE;
    }
    LOG4_DEBUG(mLogger, "Success to get boutonConfigurations as property");
    uint16_t type = 0;
    rv = list->GetDataType(&type);
    NS_ENSURE_SUCCESS(rv, rv);
    InterfaceArray array;
    if (type == nsIDataType::VTYPE_ARRAY) {
      uint16_t elementType = 0;
      nsIID elementIid;
      void* elements = nullptr;
      rv = list->GetAsArray(&elementType, &elementIid, &array.count, &elements);
      NS_ENSURE_SUCCESS(rv, rv);
      if (elementType != nsIDataType::VTYPE_INTERFACE &&
          elementType != nsIDataType::VTYPE_INTERFACE_IS) {
        // Not ours to release element by element.
        NS_Free(elements);
        LOG4_WARN(mLogger, "Wrong element type");
        return NS_ERROR_FAILURE;
      }
      array.elements = static_cast<nsISupports**>(elements);
    } else if (type != nsIDataType::VTYPE_EMPTY_ARRAY) {
      LOG4_WARN(mLogger, "Wrong element type");
      return NS_ERROR_FAILURE;
    }
    // A free slot of a registry not loaded yet gets its blank record.
    RefPtr<Tavrin>& device = mTavrins[slot - 1];
    if (!device) device = BlankTavrin(slot);
    for (uint32_t i = 0; i < array.count; ++i) {
      uint32_t button = 0;
      bool enable = false;
      if (array.elements[i]) {
        nsCOMPtr<nsIVariant> element = do_QueryInterface(array.elements[i]);
        if (!element) {
          LOG4_WARN(mLogger, "Wrong element type");
          return NS_ERROR_FAILURE;
        }
        nsCOMPtr<nsISupports> elementObject;
        rv = element->GetAsISupports(getter_AddRefs(elementObject));
        NS_ENSURE_SUCCESS(rv, rv);
        if (nsCOMPtr<nsIPropertyBag2> buttonBag = do_QueryInterface(elementObject)) {
          rv = buttonBag->GetPropertyAsUint32(u"buttonId"_ns, &button);
          NS_ENSURE_SUCCESS(rv, rv);
          rv = buttonBag->GetPropertyAsBool(u"enable"_ns, &enable);
          NS_ENSURE_SUCCESS(rv, rv);
        }
      }
      LOG4_DEBUG(mLogger, "Button id %u enabled : %d", button, int(enable));
      switch (button) {
        case 1:
          device->SetLeftButtonStatus(enable);
          break;
        case 2:
          device->SetMiddleButtonStatus(enable);
          break;
        case 3:
          device->SetRightButtonStatus(enable);
          break;
        default:
          LOG4_WARN(mLogger, "Wrong button ID for Tavrin");
          return NS_ERROR_FAILURE;
      }
    }
  }
  // The engine writes the connected device's button status from the flags.
  DispatchAsyncEvent(CONFIGURATION_INPUT, nullptr);
  HUB_TRACE_END();
  return NS_OK;
}
