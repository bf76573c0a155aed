#include "app/Dialogs.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFile>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStyle>
#include <QTextBrowser>
#include <QTextFrame>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "app/Config.h"
#include "app/Languages.h"
#include "app/Launcher.h"
#include "app/Messages.h"

namespace tarnwick::app {

namespace {

QString LogPathText() { return QString::fromStdString(SupervisorLogPath()); }

QString LogFolder() {
  const QString path = LogPathText();
  return path.left(path.lastIndexOf(QLatin1Char('/')));
}

}  // namespace

QIcon ProgramIcon() { return QIcon(QStringLiteral(":/icons/tarnwick.svg")); }

namespace {

// The guide's pictures are files of the documentation, which the program
// does not carry: its window shows the text without them.
QString WithoutPictures(QString text) {
  static const QRegularExpression picture(QStringLiteral("^!\\[[^\\]\\n]*\\]\\([^)\\n]*\\)[ \\t]*\\n"),
                                          QRegularExpression::MultilineOption);
  return text.remove(picture);
}

constexpr int kGuideMargin = 16;

// The guide's text in a column of a readable width: in a wide window the
// side margins grow instead of the lines.
class GuideBrowser : public QTextBrowser {
 public:
  using QTextBrowser::QTextBrowser;

 protected:
  void resizeEvent(QResizeEvent* event) override {
    const int widest = fontMetrics().averageCharWidth() * kGuideColumnChars;
    const int side = std::max(kGuideMargin, (viewport()->width() - widest) / 2);
    QTextFrame* root = document()->rootFrame();
    QTextFrameFormat format = root->frameFormat();
    format.setLeftMargin(side);
    format.setRightMargin(side);
    root->setFrameFormat(format);
    QTextBrowser::resizeEvent(event);
  }
};

QString& GuideFolder() {
  static QString folder = QStringLiteral(":/docs");
  return folder;
}

}  // namespace

void SetUserGuideFolder(const QString& folder) { GuideFolder() = folder; }

QString UserGuideText() {
  // A translation is docs/USER_GUIDE.<code>.md, by the code of the language
  // button ("de", "jp", "cn" for simplified and "zh" for traditional Chinese).
  const TextCatalog& catalog = TextCatalog::Instance();
  if (catalog.tableId() != 0) {
    QFile translated(QStringLiteral("%1/USER_GUIDE.%2.md").arg(GuideFolder(), catalog.code().toLower()));
    if (translated.open(QIODevice::ReadOnly)) return WithoutPictures(QString::fromUtf8(translated.readAll()));
  }
  QFile file(GuideFolder() + QStringLiteral("/USER_GUIDE.md"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  QString text = WithoutPictures(QString::fromUtf8(file.readAll()));
  // Without a translation the guide says so, in the interface language.
  if (catalog.tableId() != 0) text.prepend(QStringLiteral("*%1*\n\n").arg(LoadText(kTextGuideInEnglish)));
  return text;
}

QDialog* CreateHelpWindow(QWidget* parent) {
  auto* window = new QDialog(parent, Qt::Window);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle(LoadText(kTextUserGuide) + QStringLiteral(" - ") + GetConfig().GetProductName());
  window->setWindowIcon(ProgramIcon());
  auto* layout = new QVBoxLayout(window);
  auto* text = new GuideBrowser(window);
  text->setObjectName(QStringLiteral("UserGuideText"));
  text->setOpenExternalLinks(true);
  text->setMarkdown(UserGuideText());
  text->document()->setDocumentMargin(kGuideMargin);
  layout->addWidget(text);
  auto* buttons = new QDialogButtonBox(window);
  QPushButton* close = buttons->addButton(LoadText(kTextClose), QDialogButtonBox::RejectRole);
  QObject::connect(close, &QPushButton::clicked, window, &QDialog::close);
  layout->addWidget(buttons);
  window->resize(720, 600);
  return window;
}

QString AboutText() {
  const CDRConfig& config = GetConfig();
  return QStringLiteral("<h3>%1</h3><p>%2</p><p>%3</p><p>%4</p><p>%5<br><code>%6</code></p>")
      .arg(config.GetProductName().toHtmlEscaped(),
           FormatText(LoadText(kTextVersion), QStringLiteral(TARNWICK_VERSION_TEXT)).toHtmlEscaped(),
           LoadText(kTextAboutBody).toHtmlEscaped(), LoadText(kTextLicence).toHtmlEscaped(),
           LoadText(kTextLogWhere).toHtmlEscaped(), LogPathText().toHtmlEscaped());
}

void ShowAboutBox(QWidget* parent) {
  QMessageBox box(parent);
  box.setWindowTitle(LoadText(kTextAbout));
  box.setIconPixmap(ProgramIcon().pixmap(64, 64));
  box.setTextFormat(Qt::RichText);
  box.setText(AboutText());
  box.addButton(LoadText(kTextOk), QMessageBox::AcceptRole);
  box.exec();
}

QString CrashReportText() { return FormatText(LoadText(kTextReportBody), LogPathText()); }

int RunCrashReport() {
  const QString title = FormatText(LoadText(kTextReportTitle), GetConfig().GetProductName());
  if (NonInteractive()) {
    EchoMessage(GetConfig().GetProductName(), title + QStringLiteral("\n") + CrashReportText());
    return 0;
  }
  QDialog dialog;
  dialog.setWindowTitle(GetConfig().GetProductName());
  dialog.setWindowIcon(ProgramIcon());
  auto* layout = new QVBoxLayout(&dialog);
  auto* top = new QHBoxLayout;
  auto* icon = new QLabel(&dialog);
  icon->setPixmap(QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(48, 48));
  icon->setAlignment(Qt::AlignTop);
  top->addWidget(icon);
  auto* text = new QVBoxLayout;
  auto* heading = new QLabel(title, &dialog);
  QFont font = heading->font();
  font.setPointSizeF(font.pointSizeF() * 1.25);
  font.setWeight(QFont::DemiBold);
  heading->setFont(font);
  heading->setWordWrap(true);
  text->addWidget(heading);
  auto* body = new QLabel(CrashReportText(), &dialog);
  body->setWordWrap(true);
  body->setTextInteractionFlags(Qt::TextSelectableByMouse);
  text->addWidget(body);
  top->addLayout(text, 1);
  layout->addLayout(top);
  auto* buttons = new QDialogButtonBox(&dialog);
  QPushButton* open = buttons->addButton(LoadText(kTextOpenLogFolder), QDialogButtonBox::ActionRole);
  QPushButton* close = buttons->addButton(LoadText(kTextClose), QDialogButtonBox::RejectRole);
  QObject::connect(open, &QPushButton::clicked, &dialog,
                   [] { QDesktopServices::openUrl(QUrl::fromLocalFile(LogFolder())); });
  QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::reject);
  layout->addWidget(buttons);
  dialog.resize(520, dialog.sizeHint().height());
  dialog.exec();
  return 0;
}

}  // namespace tarnwick::app
