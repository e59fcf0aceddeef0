// The message dialog's settings and answers, the same on every back end.

#include <gtest/gtest.h>

#include "shell/core/dialog_rules.hpp"

namespace {

shell::MessageDialogSettings successDialog() {
  return {"info", "Zovra Suite Installed", "Zovra Halvorine and Pimbrasco have been successfully installed.",
          {"Open Halvorine", "Open Pimbrasco", "Close"}, "Close", ""};
}

// Kind names are matched case-sensitively, so "Info" and the empty kind are both refused. The
// count error quotes the rejected number, for example "not 5". Every accepted case replaces the
// buttons with plain "B" labels, which leaves the default "Close" outside the list, and the check
// still passes.
TEST(DialogRules, AcceptsKnownKindsWithOneToFourButtons) {
  struct Case {
    std::string kind;
    std::size_t buttons;
    const char* error;  // empty: accepted
  };
  const Case cases[] = {
      {"info", 3, ""},
      {"warning", 1, ""},
      {"error", 4, ""},
      {"question", 2, ""},
      {"info", 0, "a message dialog takes one to four buttons, not 0"},
      {"info", 5, "a message dialog takes one to four buttons, not 5"},
      {"Info", 1, "unknown message dialog kind \"Info\""},
      {"", 1, "unknown message dialog kind \"\""},
  };
  for (const auto& c : cases) {
    auto settings = successDialog();
    settings.kind = c.kind;
    // Fills the list with c.buttons copies of "B", so repeated labels are part of every accepted
    // case.
    settings.buttons.assign(c.buttons, "B");
    const auto checked = shell::checkDialogSettings(settings);
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(checked) << c.kind << " " << c.buttons;
    } else {
      // ASSERT stops this case before error() is read from a result that actually succeeded.
      ASSERT_FALSE(checked) << c.kind << " " << c.buttons;
      EXPECT_EQ(checked.error().what(), c.error);
    }
  }
}

TEST(DialogRules, AnswersWithThePressedLabelOrTheCancelButton) {
  auto settings = successDialog();
  // "Close" is the third label, so the default resolves to index 2.
  EXPECT_EQ(shell::defaultButtonIndex(settings), 2u);
  EXPECT_EQ(shell::dialogAnswer(settings, 0), "Open Halvorine");
  EXPECT_EQ(shell::dialogAnswer(settings, 2), "Close");
  // The cancel label is still empty at this point, so a dismissal answers with "".
  EXPECT_EQ(shell::dialogAnswer(settings, std::nullopt), "") << "dismissed without a cancel button";
  // An index past the three buttons answers with "" rather than failing.
  EXPECT_EQ(shell::dialogAnswer(settings, 7), "");
  settings.cancelButton = "Close";
  EXPECT_EQ(shell::dialogAnswer(settings, std::nullopt), "Close");
  settings.defaultButton = "Missing";
  // A default label that matches no button gives no index at all.
  EXPECT_EQ(shell::defaultButtonIndex(settings), std::nullopt);
}

}  // namespace
