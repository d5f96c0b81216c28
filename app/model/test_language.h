#pragma once

#include "app/model/localization.h"

namespace velk::app {

// Sets the interface language for one test and puts back the one in force before.
class ScopedLanguage {
 public:
  explicit ScopedLanguage(UILanguage language) : previous_(currentLanguage()) {
    setCurrentLanguage(language);
  }
  ~ScopedLanguage() { setCurrentLanguage(previous_); }
  ScopedLanguage(const ScopedLanguage&) = delete;
  ScopedLanguage& operator=(const ScopedLanguage&) = delete;

 private:
  UILanguage previous_;
};

}  // namespace velk::app
