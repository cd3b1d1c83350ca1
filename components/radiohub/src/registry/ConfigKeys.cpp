// Writing one typed key of a device's ".config".
#include <string>

#include "hub/HubLog.h"
#include "hub/nsRadioHub.h"
#include "nsComponentManagerUtils.h"
#include "nsIWritablePropertyBag.h"
#include "nsVariant.h"
#include "registry/ConfigFile.h"
#include "registry/DevicePaths.h"
#include "registry/RegistryFiles.h"
#include "vemto/SecretPrefs.h"

namespace {

// The ".config" of a device, its identifier checked and upper-cased.
nsresult ConfigFile(nsRadioHub::DeviceRole aRole, const nsACString& aId, nsIFile** aFile) {
  // CanonicalDeviceId works on the copy in place and fills in the root of the role, so the path is
  // built from the checked form and not from the caller's text.
  nsAutoCString id(aId), root;
  nsresult rv = vemto::radiohub::CanonicalDeviceId(aRole, id, root);
  if (NS_FAILED(rv)) return rv;
  return vemto::radiohub::DeviceFile(root + id + "/.config"_ns, aFile);
}

}  // namespace

// Reads the whole object, changes one key and writes the whole object back, so the other keys are
// kept. The alternative held by `aValue` decides whether text or a number is stored, and an equal
// value already there causes no write.
nsresult nsRadioHub::SetConfigKey(DeviceRole aRole, const nsACString& aId, const nsAString& aKey,
                                  const typedValue& aValue) {
  HUB_TRACE_BEGIN();
  nsCOMPtr<nsIFile> file;
  nsresult rv = ConfigFile(aRole, aId, getter_AddRefs(file));
  // A bad identifier is the caller's input, so it is answered without the warning that
  // NS_ENSURE_SUCCESS prints.
  if (rv == NS_ERROR_INVALID_ARG) return rv;
  NS_ENSURE_SUCCESS(rv, rv);
  bool exists = false;
  rv = file->Exists(&exists);
  NS_ENSURE_SUCCESS(rv, rv);

  nsCOMPtr<nsIVariant> variant;
  nsCOMPtr<nsIWritablePropertyBag2> bag;
  if (exists) {
    rv = vemto::radiohub::ReadJsonObject(file, getter_AddRefs(variant), getter_AddRefs(bag));
    // A file that can't be read ends the call here and is not overwritten; only one that was read
    // and holds no object is replaced below.
    NS_ENSURE_SUCCESS(rv, rv);
  } else {
    nsAutoCString path;
    file->GetNativePath(path);
    LOG4_DEBUG(mLogger, "Creating config file : %s", path.get());
  }
  bool changed = false;
  if (!bag) {
    // Missing, empty or unreadable: the file becomes an object of this key.
    if (exists)
      LOG4_DEBUG(mLogger, "Can't create property bag from configuration file : must be empty.");
    rv = vemto::radiohub::NewJsonObject(getter_AddRefs(variant), getter_AddRefs(bag));
    NS_ENSURE_SUCCESS(rv, rv);
    // A new object must be written whatever the key's value. The flag also keeps the lookups below
    // from warning about a key that can't be there yet.
    changed = true;
  }

  if (!exists) LOG4_DEBUG(mLogger, "Creating file and setting property DEVICE_ID_KEY");
  if (const nsCString* text = std::get_if<nsCString>(&aValue)) {
    nsAutoCString current;
    if (NS_FAILED(bag->GetPropertyAsACString(aKey, current))) {
      if (!changed) LOG4_WARN(mLogger, "Couldn't get property");
      // Void marks a missing key apart from an empty text: setting "" writes when the key is
      // missing, but not when "" is already stored.
      current.SetIsVoid(true);
    } else {
      const NS_ConvertUTF16toUTF8 key(aKey);
      LOG4_DEBUG(mLogger, "Comparing property to set %s to current %s equals %s",
                 vemto::LoggedValue(key.get(), text->get()).c_str(),
                 vemto::LoggedValue(key.get(), current.get()).c_str(),
                 current.Equals(*text) ? "true" : " false");
    }
    if (current.IsVoid() || !current.Equals(*text)) {
      rv = bag->SetPropertyAsACString(aKey, *text);
      NS_ENSURE_SUCCESS(rv, rv);
      changed = true;
    }
  } else {
    // std::get throws for another alternative, so a type added to typedValue needs its own branch
    // before this one.
    const int32_t number = std::get<int32_t>(aValue);
    int32_t current = -1;
    // Whether the key is there is told by the result and not by the -1 in `current`, so setting -1
    // on a missing key still writes it.
    const nsresult read = bag->GetPropertyAsInt32(aKey, &current);
    if (NS_FAILED(read)) {
      if (!changed) LOG4_WARN(mLogger, "Couldn't get property");
    } else {
      const NS_ConvertUTF16toUTF8 key(aKey);
      LOG4_DEBUG(mLogger, "Comparing property to set %s to current %s equals %s",
                 vemto::LoggedValue(key.get(), std::to_string(number)).c_str(),
                 vemto::LoggedValue(key.get(), std::to_string(current)).c_str(),
                 current == number ? "true" : " false");
    }
    if (NS_FAILED(read) || current != number) {
      rv = bag->SetPropertyAsInt32(aKey, number);
      NS_ENSURE_SUCCESS(rv, rv);
      changed = true;
    }
  }

  // Setting 7 where 7 is stored ends without touching the file, which spares the flushes of an
  // atomic write.
  if (changed) {
    LOG4_DEBUG(mLogger, "Going to save new config file");
    rv = vemto::radiohub::WriteJsonObject(file, variant);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  HUB_TRACE_END();
  return NS_OK;
}
