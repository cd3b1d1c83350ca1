// A storage security service for the WebDAV tests.
#ifndef HTTPENGINE_TEST_WEBDAV_SECURITYDOUBLE_H
#define HTTPENGINE_TEST_WEBDAV_SECURITYDOUBLE_H

#include <set>
#include <string>

#include "nsIDOMDocument.h"
#include "nsIDOMElement.h"
#include "nsIWebserverSecurity.h"
#include "vemto/XmlUtils.h"

// Refuses the paths it is told to and fails for "/broken"; adds D:write to
// the privileges and a resource type of its own.
class SecurityDouble final : public nsIWebserverSecurity {
 public:
  // The count is atomic, so references may be taken and dropped on several threads. mRefused is
  // filled in the constructor and only read afterwards, so checks can run side by side without a
  // lock.
  NS_DECL_THREADSAFE_ISUPPORTS

  explicit SecurityDouble(std::set<std::u16string> refused) : mRefused(std::move(refused)) {}

  // The context is ignored here and in the four checks below. A refused path is therefore refused
  // for access as well as for changes, whoever asks.
  NS_IMETHOD CheckAccess(const nsAString& path, nsIWebserverContext*, bool* allowed) override {
    return Answer(path, allowed);
  }
  NS_IMETHOD CheckCreate(const nsAString& path, nsIWebserverContext*, bool* allowed) override {
    return Answer(path, allowed);
  }
  NS_IMETHOD CheckRename(const nsAString& path, nsIWebserverContext*, bool* allowed) override {
    return Answer(path, allowed);
  }
  NS_IMETHOD CheckDelete(const nsAString& path, nsIWebserverContext*, bool* allowed) override {
    return Answer(path, allowed);
  }
  NS_IMETHOD CheckWrite(const nsAString& path, nsIWebserverContext*, bool* allowed) override {
    return Answer(path, allowed);
  }
  NS_IMETHOD AddPrivileges(const nsAString&, nsIWebserverContext*, nsIDOMDocument* document,
                           nsIDOMElement* element) override {
    // The null last argument means the new element isn't handed back; it is only appended to the
    // caller's element.
    return CreateAndAddElementNS(document, element, u"DAV:"_ns, u"D:write"_ns, nullptr);
  }
  NS_IMETHOD AddResourceTypes(const nsAString&, nsIWebserverContext*, nsIDOMDocument* document,
                              nsIDOMElement* element) override {
    return CreateAndAddElementNS(document, element, u"urn:test"_ns, u"t:signage"_ns, nullptr);
  }

 private:
  // Private, so that only Release can destroy the object: it has to live on the heap, held by a
  // RefPtr.
  ~SecurityDouble() = default;

  // Matches whole paths only: with "/a" refused, "/a/b" is still allowed. For "/broken" it returns
  // before writing to allowed, so a caller must look at the result code first.
  nsresult Answer(const nsAString& path, bool* allowed) {
    const std::u16string key(path.BeginReading(), path.Length());
    if (key == u"/broken") return NS_ERROR_FAILURE;
    *allowed = !mRefused.count(key);
    return NS_OK;
  }

  std::set<std::u16string> mRefused;
};

#endif
