/*
 * Wraps log4cxx's nested diagnostic context, a stack of texts kept separately for each thread. The
 * object has no state of its own, so what a call sees depends on the thread that makes it and not
 * on the instance. The three push forms bring their text to UTF-8 and meet in PushText.
 */
#include "loggers/nsLog4NDCUtil.h"

#include <exception>
#include <string>

#include <log4cxx/ndc.h>

#include "nsError.h"
#include "nsReadableUtils.h"
#include "nsString.h"

NS_IMPL_ISUPPORTS(nsLog4NDCUtil, nsILog4NDCUtil)

namespace {

// log4cxx's own text (LogString) is UTF-8 in this build: entries go in and
// come out byte for byte through the LogString forms.
nsresult PushText(const std::string& message) {
  try {
    log4cxx::NDC::pushLS(message);
  } catch (const std::exception&) {
    return NS_ERROR_FAILURE;
  }
  return NS_OK;
}

}  // namespace

NS_IMETHODIMP nsLog4NDCUtil::Clear() {
  try {
    log4cxx::NDC::clear();
  } catch (const std::exception&) {
    return NS_ERROR_FAILURE;
  }
  return NS_OK;
}

// Gives the whole stack as one text: after pushing "a" and then "b" the result is "a b", while
// Peek and Pop give "b".
NS_IMETHODIMP nsLog4NDCUtil::Get(nsACString& aResult) {
  try {
    log4cxx::LogString text;
    log4cxx::NDC::get(text);
    aResult.Assign(text.data(), text.size());
  } catch (const std::exception&) {
    return NS_ERROR_FAILURE;
  }
  return NS_OK;
}

NS_IMETHODIMP nsLog4NDCUtil::GetDepth(int32_t* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  try {
    *aResult = log4cxx::NDC::getDepth();
  } catch (const std::exception&) {
    return NS_ERROR_FAILURE;
  }
  return NS_OK;
}

NS_IMETHODIMP nsLog4NDCUtil::Empty(bool* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  try {
    *aResult = log4cxx::NDC::empty();
  } catch (const std::exception&) {
    return NS_ERROR_FAILURE;
  }
  return NS_OK;
}

// An empty stack and an entry with empty text both give an empty result with NS_OK; Empty or
// GetDepth, asked beforehand, tells them apart.
NS_IMETHODIMP nsLog4NDCUtil::Pop(nsACString& aResult) {
  try {
    log4cxx::LogString entry = log4cxx::NDC::pop();
    aResult.Assign(entry.data(), entry.size());
  } catch (const std::exception&) {
    return NS_ERROR_FAILURE;
  }
  return NS_OK;
}

NS_IMETHODIMP nsLog4NDCUtil::Peek(nsACString& aResult) {
  try {
    log4cxx::LogString entry = log4cxx::NDC::peek();
    aResult.Assign(entry.data(), entry.size());
  } catch (const std::exception&) {
    return NS_ERROR_FAILURE;
  }
  return NS_OK;
}

// A null message still pushes an entry, so the caller's matching Pop removes that one and not an
// outer one.
NS_IMETHODIMP nsLog4NDCUtil::Push(const char* aMessage) {
  return PushText(aMessage ? aMessage : "");
}

NS_IMETHODIMP nsLog4NDCUtil::PushW(const nsAString& aMessage) {
  NS_ConvertUTF16toUTF8 utf8(aMessage);
  return PushText(std::string(utf8.get(), utf8.Length()));
}

NS_IMETHODIMP nsLog4NDCUtil::PushC(const nsACString& aMessage) {
  return PushText(std::string(aMessage.BeginReading(), aMessage.Length()));
}

NS_IMETHODIMP nsLog4NDCUtil::Remove() {
  try {
    log4cxx::NDC::remove();
  } catch (const std::exception&) {
    return NS_ERROR_FAILURE;
  }
  return NS_OK;
}

NS_IMETHODIMP nsLog4NDCUtil::IsNull(const nsACString& aText, bool* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  // log4cxx 1.0 no longer offers this test; its meaning was "no text".
  *aResult = aText.IsEmpty();
  return NS_OK;
}
