#pragma once
// Base of the objects that write tagged log lines: they can tell their class
// name at run time.

namespace kld {

class TObject {
 public:
  virtual ~TObject() = default;
  virtual const char* ClassName() const noexcept = 0;
};

}  // namespace kld
