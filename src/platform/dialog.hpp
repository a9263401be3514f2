#pragma once
// Message dialogs that do not block the caller.

#include <functional>
#include <string>

namespace orvo::platform {

class App;

enum class MessageKind { Info, Warning, Error };

struct MessageDialog {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::Info;
};

// Shows the dialog with one OK button and returns at once; on_close runs on
// a thread of the platform's choosing once the dialog is dismissed, with true
// for OK and false for any other way of closing it.
void show_message_dialog(const App& app, MessageDialog dialog, std::function<void(bool)> on_close);

}  // namespace orvo::platform
