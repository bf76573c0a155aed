// Message boxes of the shell, through one replaceable sink.
//
// With TARNWICK_NONINTERACTIVE set in the environment, messages and the
// crash report are written to stderr as "tarnwick: CAPTION: TEXT" instead
// of waiting for a click (scripts, and the tests that drive the program).
#pragma once

#include <QMessageBox>
#include <QPointer>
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

// Asks the same question without waiting for the answer (no event loop of
// its own): the box is window-modal over parent, and answered(yes) runs on
// the interface thread once the user has answered; at once when a sink or
// the non-interactive mode answers. Returns the open box, or null when the
// question was answered at once.
QMessageBox* AskYesNoLater(const QString& text, const QString& caption, QWidget* parent,
                           std::function<void(bool)> answered);

// The cancel question of a progress window whose work runs on another
// thread. Neither waits for the other: when the work ends first, Withdraw
// closes the open question unanswered; when Yes comes first, the work is
// told and ends by itself.
class CPendingQuestion {
 public:
  CPendingQuestion() = default;
  CPendingQuestion(const CPendingQuestion&) = delete;
  CPendingQuestion& operator=(const CPendingQuestion&) = delete;
  ~CPendingQuestion() { Withdraw(); }
  // Asks unless the question is already open; onYes runs after a Yes.
  void Ask(const QString& text, const QString& caption, QWidget* parent, std::function<void()> onYes);
  bool IsOpen() const { return !box_.isNull(); }
  QMessageBox* Box() const { return box_.data(); }
  void Withdraw();

 private:
  QPointer<QMessageBox> box_;
};

}  // namespace tarnwick::app
