/*
 * Validates message-dialog settings and maps a pressed button index back to its label, with no
 * window-system code involved.
 */
#include "shell/core/dialog_rules.hpp"

namespace shell {

zovra::Result<DialogKind> checkDialogSettings(const MessageDialogSettings& settings) {
  // The button count is checked before the kind, so settings wrong on both report the count. Kinds
  // compare case-sensitively.
  if (settings.buttons.empty() || settings.buttons.size() > kMaxDialogButtons) {
    return zovra::fail("a message dialog takes one to four buttons, not " + std::to_string(settings.buttons.size()));
  }
  if (settings.kind == "info") return DialogKind::Info;
  if (settings.kind == "warning") return DialogKind::Warning;
  if (settings.kind == "error") return DialogKind::Error;
  if (settings.kind == "question") return DialogKind::Question;
  return zovra::fail("unknown message dialog kind \"" + settings.kind + "\"");
}

std::optional<std::size_t> defaultButtonIndex(const MessageDialogSettings& settings) {
  for (std::size_t i = 0; i < settings.buttons.size(); ++i) {
    // The first matching label wins; an empty defaultButton matches only an empty label.
    if (settings.buttons[i] == settings.defaultButton) return i;
  }
  return std::nullopt;
}

std::string dialogAnswer(const MessageDialogSettings& settings, std::optional<std::size_t> pressedButton) {
  // An index beyond the buttons is treated like a dismissal.
  if (pressedButton && *pressedButton < settings.buttons.size()) return settings.buttons[*pressedButton];
  return settings.cancelButton;
}

}  // namespace shell
