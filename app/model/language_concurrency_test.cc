// Language flips while other threads localize. Meant to run clean under ThreadSanitizer: the
// language cell is the only shared mutable state and it sits behind its lock; the text table
// is built once and only read afterwards.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/model/evidence_labels.h"
#include "app/model/file_activity.h"
#include "app/model/localization.h"
#include "app/model/test_language.h"

namespace velk::app {
namespace {

TEST(LanguageConcurrency, FlippingWhileLocalizing) {
  ScopedLanguage restore(UILanguage::kSimplifiedChinese);
  constexpr int kFlippers = 8;
  constexpr int kReaders = 8;
  constexpr int kRounds = 2000;
  std::atomic<bool> start{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;

  for (int t = 0; t < kFlippers; ++t) {
    threads.emplace_back([&, t] {
      while (!start.load(std::memory_order_acquire)) std::this_thread::yield();
      for (int i = 0; i < kRounds; ++i) {
        setCurrentLanguage((i + t) % 2 == 0 ? UILanguage::kEnglish
                                            : UILanguage::kSimplifiedChinese);
      }
    });
  }
  for (int t = 0; t < kReaders; ++t) {
    threads.emplace_back([&] {
      while (!start.load(std::memory_order_acquire)) std::this_thread::yield();
      for (int i = 0; i < kRounds; ++i) {
        // Each result is wholly in one language or the other, never torn.
        const std::string level = localize("高");
        if (level != "高" && level != "High") bad.fetch_add(1);
        const std::string filled = localizedFormat("置信度：%@%", {i});
        const std::string digits = std::to_string(i);
        if (filled != "置信度：" + digits + "%" && filled != "Confidence: " + digits + "%") {
          bad.fetch_add(1);
        }
        const std::string label = evidenceLabel("process.name");
        if (label != "进程名" && label != "Process name") bad.fetch_add(1);
        const std::string op = title(FileOperation::kModified);
        if (op != "关闭时已修改" && op != "Modified on close") bad.fetch_add(1);
      }
    });
  }
  start.store(true, std::memory_order_release);
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(bad.load(), 0);
  // Setting the language after the storm still takes effect at once.
  setCurrentLanguage(UILanguage::kEnglish);
  EXPECT_EQ(localize("高"), "High");
  setCurrentLanguage(UILanguage::kSimplifiedChinese);
  EXPECT_EQ(localize("高"), "高");
}

}  // namespace
}  // namespace velk::app
