// Small objects for the container tests: one that counts its releases and one
// that stands for another value, as a symbol does.
#pragma once

#include <string>
#include <vector>

#include "core/object.h"

namespace kl::test {

// An object of a class no container knows; counts Release calls and can log them.
class Probe : public Object {
 public:
  explicit Probe(std::string tag = "", std::vector<std::string>* log = nullptr)
      : tag_(std::move(tag)), log_(log) {}
  TextView ClassName() const override { return u"Probe"; }
  void Release() override {
    ++released;
    if (log_) log_->push_back(tag_);
  }
  int released = 0;

 private:
  std::string tag_;
  std::vector<std::string>* log_;
};

// An object with a `value` of its own.
class Alias : public Object {
 public:
  explicit Alias(Datum v = Datum()) : value(std::move(v)) {}
  TextView ClassName() const override { return u"Alias"; }
  bool HasValue() const override { return true; }
  Datum GetValue() const override { return value; }
  void SetValue(const Datum& v) override { value = v; }
  Datum value;
};

}  // namespace kl::test
