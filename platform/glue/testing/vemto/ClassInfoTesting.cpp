/*
 * Goes from class information to its language helper and copies the class name out.
 */
#include "vemto/ClassInfoTesting.h"

#include "nsCOMPtr.h"
#include "nsMemory.h"
#include "vemto/ClassInfo.h"

namespace vemto::test {

std::string ScriptClassNameOf(nsIClassInfo* aInfo) {
  nsCOMPtr<nsISupports> helper;
  if (!aInfo || NS_FAILED(aInfo->GetScriptableHelper(getter_AddRefs(helper)))) return "";
  nsCOMPtr<nsIGenericLanguageHelper> language = do_QueryInterface(helper);
  char* name = nullptr;
  if (!language || NS_FAILED(language->GetClassName(&name)) || !name) return "";
  std::string result(name);
  // The name is the caller's to free, once the copy is made.
  NS_Free(name);
  return result;
}

}  // namespace vemto::test
