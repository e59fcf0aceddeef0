#pragma once

// What every back end's message dialog agrees on: which settings are usable
// and which label a user's answer stands for.

#include <optional>
#include <string>

#include "backend/base/error.hpp"
#include "shell/context.hpp"

namespace shell {

inline constexpr std::size_t kMaxDialogButtons = 4;

enum class DialogKind { Info, Warning, Error, Question };

// The kind, or an error for an unknown kind or a button count outside one to four.
zovra::Result<DialogKind> checkDialogSettings(const MessageDialogSettings& settings);

// The index of the default button, if it names one.
std::optional<std::size_t> defaultButtonIndex(const MessageDialogSettings& settings);

// The label for a pressed button; a dismissal (Escape, the close box) counts
// as the cancel button, or as "" when the dialog has none.
std::string dialogAnswer(const MessageDialogSettings& settings, std::optional<std::size_t> pressedButton);

}  // namespace shell
