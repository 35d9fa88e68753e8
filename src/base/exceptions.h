#pragma once
// The system's exception hierarchy. Every failure the service reports carries
// a message, and wrapped failures name the caught class ("class:message"), so
// each class can tell its own name at run time.

#include <exception>
#include <string>

namespace kld {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : FMessage(std::move(message)) {}
  ~Exception() override = default;

  const std::string& Message() const noexcept { return FMessage; }
  const char* what() const noexcept override { return FMessage.c_str(); }
  // The class name as it appears in logs, reports and wrapped messages.
  virtual const char* ClassName() const noexcept { return "Exception"; }

 private:
  std::string FMessage;
};

// Declares a subclass that adds nothing but its name.
#define KLD_DECLARE_EXCEPTION(Name, Base)                                   \
  class Name : public Base {                                                \
   public:                                                                  \
    using Base::Base;                                                       \
    const char* ClassName() const noexcept override { return #Name; }       \
  }

// Failures of the platform layer; the message carries the system's error text.
KLD_DECLARE_EXCEPTION(EOSError, Exception);
KLD_DECLARE_EXCEPTION(EInOutError, Exception);
KLD_DECLARE_EXCEPTION(EStreamError, Exception);
KLD_DECLARE_EXCEPTION(EFCreateError, EStreamError);  // "Cannot create file ..."
KLD_DECLARE_EXCEPTION(EFOpenError, EStreamError);    // "Cannot open file ..."
KLD_DECLARE_EXCEPTION(EReadError, EStreamError);
KLD_DECLARE_EXCEPTION(EWriteError, EStreamError);
KLD_DECLARE_EXCEPTION(EConvertError, Exception);
KLD_DECLARE_EXCEPTION(EAssertionFailed, Exception);

// Failures of this system's own subsystems.
KLD_DECLARE_EXCEPTION(EAudioUploadError, Exception);
KLD_DECLARE_EXCEPTION(EFileMoverError, Exception);
KLD_DECLARE_EXCEPTION(ELorvaConfigException, Exception);
KLD_DECLARE_EXCEPTION(EZlibError, Exception);
KLD_DECLARE_EXCEPTION(ECompressionError, EZlibError);
KLD_DECLARE_EXCEPTION(EDecompressionError, EZlibError);
KLD_DECLARE_EXCEPTION(ERegistryException, Exception);

// Raises EAssertionFailed with the message "text (source, line N)".
[[noreturn]] void AssertionFailure(const std::string& text, const char* source, int line);

// Raises the assertion failure above unless the condition holds.
inline void Assert(bool condition, const std::string& text, const char* source, int line) {
  if (!condition) AssertionFailure(text, source, line);
}

}  // namespace kld
