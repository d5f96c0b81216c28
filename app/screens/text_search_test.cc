/*
 * Runs a table of needle and field pairs through SearchText, so that every row exercises the
 * normalization of both sides and the case-insensitive match together, and ends with a field that
 * holds no value.
 */
#include "app/screens/text_search.h"

#include <gtest/gtest.h>

namespace velk::app::screens {
namespace {

// Canonically equivalent texts are one text to the search; letter case is ignored; diacritics,
// compatibility forms and width still count.
TEST(SearchTextTest, CanonicalEquivalenceAndLetterCase) {
  struct Case {
    const char* name;
    const char* needle;
    const char* field;
    bool found;
  };
  // The letters are written as escapes so that composed and decomposed spellings stay distinct in
  // the source.
  const Case cases[] = {
      {"combining accent finds the precomposed letter", "Cafe\u0301", "Caf\u00e9 Bar", true},
      {"precomposed letter finds the combining accent", "caf\u00e9", "CAFE\u0301", true},
      {"upper case with a combining accent", "CAFE\u0301", "caf\u00e9", true},
      {"Angstrom sign is the letter A with ring", "\u212b", "\u00c5ngstr\u00f6m", true},
      {"accents are not ignored", "cafe", "Caf\u00e9", false},
      {"an accent does not vanish from the field", "caf\u00e9", "Cafe", false},
      {"compatibility forms are not folded", "fi", "\ufb01le", false},
      {"full width is not folded", "velk", "\uff56\uff45\uff4c\uff4b", false},
      {"plain letter case", "FETCH", "/usr/local/bin/fetch-tool", true},
      {"empty search finds everything", "", "anything", true},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, as all rows share one expectation.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SearchText(c.needle).foundIn(std::string_view(c.field)), c.found);
  }
  // An absent field isn't an empty one: the optional overload answers false before it looks at the
  // needle.
  EXPECT_FALSE(SearchText("e\u0301").foundIn(std::optional<std::string>()));
}

}  // namespace
}  // namespace velk::app::screens
