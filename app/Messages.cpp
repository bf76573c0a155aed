#include "app/Messages.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <cstdio>
#include <cstdlib>

#include "app/Config.h"
#include "app/Languages.h"

namespace tarnwick::app {

namespace {

MessageSink& Sink() {
  static MessageSink sink;
  return sink;
}

QuestionSink& Questions() {
  static QuestionSink sink;
  return sink;
}

QMessageBox::Icon BoxIcon(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Information:
      return QMessageBox::Information;
    case MessageIcon::Warning:
      return QMessageBox::Warning;
    case MessageIcon::Error:
      return QMessageBox::Critical;
    case MessageIcon::Question:
      return QMessageBox::Question;
  }
  return QMessageBox::Information;
}

}  // namespace

bool NonInteractive() {
  const char* value = std::getenv("TARNWICK_NONINTERACTIVE");
  return value != nullptr && *value != '\0';
}

void EchoMessage(const QString& caption, const QString& text) {
  const QByteArray line = QStringLiteral("tarnwick: %1: %2\n").arg(caption, text).toUtf8();
  std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
  std::fflush(stderr);
}

namespace {

// A box as wide as its title, so the window manager does not cut the
// product's name in its title bar (its buttons and some room added).
void WideEnoughForTitle(QMessageBox& box) {
  QFont font = box.font();
  font.setBold(true);
  const int width = QFontMetrics(font).horizontalAdvance(box.windowTitle()) + 120;
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

}  // namespace

void SetMessageSink(MessageSink sink) { Sink() = std::move(sink); }

void ShowMessage(const QString& text, const QString& caption, MessageIcon icon, QWidget* parent) {
  if (Sink()) {
    Sink()(Message{text, caption, icon});
    return;
  }
  if (NonInteractive()) {
    EchoMessage(caption, text);
    return;
  }
  QMessageBox box(BoxIcon(icon), caption, text, QMessageBox::NoButton, parent);
  box.addButton(LoadText(kTextOk), QMessageBox::AcceptRole);
  // A message may name a file or folder: it can be selected and copied.
  box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  WideEnoughForTitle(box);
  box.exec();
}

void SetQuestionSink(QuestionSink sink) { Questions() = std::move(sink); }

bool AskYesNo(const QString& text, const QString& caption, QWidget* parent) {
  if (Questions()) return Questions()(Message{text, caption, MessageIcon::Question});
  if (NonInteractive()) {
    EchoMessage(caption, text);
    return true;
  }
  QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, parent);
  box.setDefaultButton(QMessageBox::No);
  WideEnoughForTitle(box);
  return box.exec() == QMessageBox::Yes;
}

QMessageBox* AskYesNoLater(const QString& text, const QString& caption, QWidget* parent,
                           std::function<void(bool)> answered) {
  if (Questions() || NonInteractive()) {
    answered(AskYesNo(text, caption, parent));
    return nullptr;
  }
  auto* box = new QMessageBox(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setDefaultButton(QMessageBox::No);
  box->setWindowModality(Qt::WindowModal);
  QObject::connect(box, &QMessageBox::finished, box,
                   [answered = std::move(answered)](int result) { answered(result == QMessageBox::Yes); });
  box->show();
  return box;
}

void CPendingQuestion::Ask(const QString& text, const QString& caption, QWidget* parent, std::function<void()> onYes) {
  if (IsOpen()) {
    box_->raise();
    box_->activateWindow();
    return;
  }
  box_ = AskYesNoLater(text, caption, parent, [onYes = std::move(onYes)](bool yes) {
    if (yes) onYes();
  });
}

void CPendingQuestion::Withdraw() {
  if (box_.isNull()) return;
  QMessageBox* box = box_.data();
  box_.clear();
  // Closed without an answer: nothing is to run any more.
  QObject::disconnect(box, &QMessageBox::finished, nullptr, nullptr);
  box->hide();
  box->deleteLater();
}

void ShowMessage(const QString& text, MessageIcon icon, QWidget* parent) {
  ShowMessage(text, GetConfig().GetProductName(), icon, parent);
}

}  // namespace tarnwick::app
