// Message boxes of the shell, through one replaceable sink.
//
// With TARNWICK_NONINTERACTIVE set in the environment, messages and the
// crash report are written to stderr as "tarnwick: CAPTION: TEXT" instead
// of waiting for a click (scripts, and the tests that drive the program).
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace tarnwick::app {

enum class MessageIcon { Information, Warning, Error, Question };

struct Message {
  QString text;
  QString caption;
  MessageIcon icon = MessageIcon::Information;
};

// Shows a modal message box (or writes the message, see above).
void ShowMessage(const QString& text, const QString& caption, MessageIcon icon, QWidget* parent = nullptr);
// Same with the product name as caption.
void ShowMessage(const QString& text, MessageIcon icon, QWidget* parent = nullptr);

// True when TARNWICK_NONINTERACTIVE is set.
bool NonInteractive();
// Writes "tarnwick: CAPTION: TEXT" to stderr (new lines kept).
void EchoMessage(const QString& caption, const QString& text);

// Replaces where messages go (tests record them); an empty sink restores
// the message box.
using MessageSink = std::function<void(const Message&)>;
void SetMessageSink(MessageSink sink);

// Asks a Yes/No question (question icon, No the default button); true on
// Yes. Without a window to ask in (TARNWICK_NONINTERACTIVE) the question
// is written to stderr and answered Yes.
bool AskYesNo(const QString& text, const QString& caption, QWidget* parent = nullptr);
// Replaces who answers questions (tests); an empty one restores the box.
using QuestionSink = std::function<bool(const Message&)>;
void SetQuestionSink(QuestionSink sink);

}  // namespace tarnwick::app
