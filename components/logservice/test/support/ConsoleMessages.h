// A console listener that keeps what the host's console service delivers.
#ifndef LOGSERVICE_TEST_CONSOLEMESSAGES_H
#define LOGSERVICE_TEST_CONSOLEMESSAGES_H

#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIConsoleListener.h"
#include "nsIConsoleMessage.h"
#include "nsIConsoleService.h"
#include "nsIScriptError.h"
#include "nsMemory.h"
#include "nsReadableUtils.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"

// For a plain message only text is filled in; the other fields keep their defaults.
struct ConsoleEntry {
  std::string text;
  bool scriptError = false;
  uint32_t flags = 0;
  std::string sourceName, sourceLine, category;
  // Starts at 99 so that a reported 0 can be told from a value that was never set.
  uint32_t line = 99, column = 99;
};

// Reference counted, so it must be created with new and held in a RefPtr.
class ConsoleMessages final : public nsIConsoleListener {
 public:
  NS_DECL_ISUPPORTS

  NS_IMETHOD Observe(nsIConsoleMessage* aMessage) override {
    ConsoleEntry entry;
    // Null for a plain message, which has a text and none of the script error details.
    nsCOMPtr<nsIScriptError> error = do_QueryInterface(aMessage);
    if (error) {
      entry.scriptError = true;
      nsAutoString text, source, sourceLine;
      error->GetErrorMessage(text);
      error->GetSourceName(source);
      error->GetSourceLine(sourceLine);
      entry.text = NS_ConvertUTF16toUTF8(text).get();
      entry.sourceName = NS_ConvertUTF16toUTF8(source).get();
      entry.sourceLine = NS_ConvertUTF16toUTF8(sourceLine).get();
      error->GetFlags(&entry.flags);
      error->GetLineNumber(&entry.line);
      error->GetColumnNumber(&entry.column);
      char* category = nullptr;
      error->GetCategory(&category);
      // The category may be null, which a std::string cannot be assigned from. The returned buffer
      // belongs to the caller and is freed once copied.
      entry.category = category ? category : "";
      NS_Free(category);
    } else {
      char16_t* text = nullptr;
      aMessage->GetMessageMoz(&text);
      entry.text = text ? NS_ConvertUTF16toUTF8(text).get() : "";
      NS_Free(text);
    }
    mEntries.push_back(entry);
    return NS_OK;
  }

  // Listens from now on, until Stop.
  void Start() {
    mConsole = do_GetService("@mozilla.org/consoleservice;1");
    if (mConsole) mConsole->RegisterListener(this);
  }
  // Does nothing without a successful Start, and can be called twice.
  void Stop() {
    if (mConsole) mConsole->UnregisterListener(this);
    mConsole = nullptr;
  }

  // Counts entries whose whole text is equal, not those that merely contain it.
  int Count(const std::string& text) const {
    int n = 0;
    for (const ConsoleEntry& e : mEntries) n += e.text == text ? 1 : 0;
    return n;
  }

  std::vector<ConsoleEntry> mEntries;  // main thread only

 private:
  // Private, so only Release can delete the object.
  ~ConsoleMessages() = default;
  nsCOMPtr<nsIConsoleService> mConsole;
};

#endif
