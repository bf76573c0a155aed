// The user guide in the interface language: the guide window after a switch
// of the language shows that language's guide, or the English one with a
// note in that language; and a translated guide names every button and
// window by the caption its language's text table gives it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QMenu>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFrame>
#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "app/Config.h"
#include "app/Dialogs.h"
#include "app/Languages.h"
#include "app/Launcher.h"
#include "app/MainFrame.h"
#include "app/Messages.h"
#include "core/Texts.h"

namespace tarnwick::app {
namespace {

constexpr int kTextGuideInEnglish = 3329;

std::optional<QString> GuideFile(const QString& code) {
  QFile file(code.isEmpty() ? QStringLiteral(":/docs/USER_GUIDE.md")
                            : QStringLiteral(":/docs/USER_GUIDE.%1.md").arg(code.toLower()));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return QString::fromUtf8(file.readAll());
}

// "# Title" of a guide, without the mark.
QString FirstHeading(const QString& markdown) {
  for (const QString& line : markdown.split(QLatin1Char('\n')))
    if (line.startsWith(QStringLiteral("# "))) return line.mid(2).trimmed();
  return {};
}

// The **bold** spans of a guide, white space folded (a span may run over a
// line break).
QStringList BoldSpans(const QString& markdown) {
  static const QRegularExpression bold(QStringLiteral("\\*\\*(.+?)\\*\\*"),
                                       QRegularExpression::DotMatchesEverythingOption);
  QStringList spans;
  for (auto it = bold.globalMatch(markdown); it.hasNext();) spans << it.next().captured(1).simplified();
  return spans;
}

// Every English caption of the program by its text: the table's strings and
// menu items and the engine's own texts.
std::map<QString, int> EnglishCaptions() {
  std::map<QString, int> captions;
  QFile file(QStringLiteral(":/lang/en.xml"));
  if (!file.open(QIODevice::ReadOnly)) return captions;
  const std::optional<TextTable> table = ParseTextTable(file.readAll());
  if (!table) return captions;
  for (const auto& [id, text] : table->strings) captions.emplace(text, id);
  for (const auto& [id, text] : table->menuItems) captions.emplace(text, id);
  for (const int id : EnglishTextIds()) captions.emplace(QString::fromStdU16String(std::u16string(EnglishText(id))), id);
  return captions;
}

class UserGuideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TextCatalog::Instance().Reset();
    QSettings settings(QString::fromLatin1(kRegistryKeyWord), QApplication::applicationName());
    settings.clear();
    SetMessageSink([](const Message&) {});
  }
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<QDialog*>(w) != nullptr && w->isVisible()) w->close();
    SetMessageSink({});
    TextCatalog::Instance().Reset();
  }
};

// Opens the guide from the help menu's first item, as a person would, and
// returns the text its window shows (closing it again); empty when no
// window titled "User Guide" in the interface language came up.
QString ShownGuide(CPhotoMainFrame& frame, bool* hasPictures) {
  frame.HelpMenu()->actions().at(0)->trigger();
  QTextBrowser* shown = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible() && w->windowTitle().startsWith(LoadText(kTextUserGuide) + QStringLiteral(" - ")))
      shown = w->findChild<QTextBrowser*>();
  }
  if (shown == nullptr) return {};
  *hasPictures = false;
  for (QTextBlock block = shown->document()->begin(); block.isValid(); block = block.next())
    for (auto it = block.begin(); !it.atEnd(); ++it)
      if (it.fragment().charFormat().isImageFormat()) *hasPictures = true;
  const QString text = shown->toPlainText();
  shown->window()->close();
  return text;
}

// After each switch of the language the guide window shows that
// language's guide where one exists, else the English guide under the note,
// in the language, that it is shown in English.
TEST_F(UserGuideTest, TheGuideWindowFollowsTheLanguage) {
  const std::optional<QString> english = GuideFile({});
  ASSERT_TRUE(english.has_value());
  const QString englishHeading = FirstHeading(*english);
  ASSERT_EQ(englishHeading, QStringLiteral("Tarnwick Photo Recovery: User Guide"));
  CPhotoMainFrame frame;
  for (const LanguageEntry& entry : kLanguages) {
    SCOPED_TRACE(entry.code);
    ASSERT_TRUE(frame.ChooseLanguage(entry.menuNumber));
    ASSERT_EQ(TextCatalog::Instance().code(), QString::fromLatin1(entry.code));
    bool pictures = true;
    const QString text = ShownGuide(frame, &pictures);
    ASSERT_FALSE(text.isEmpty());
    // Every ** pair became bold: none is left as text; and no picture the
    // program does not carry stands as a broken image.
    EXPECT_FALSE(text.contains(QStringLiteral("**"))) << text.toStdString();
    EXPECT_FALSE(pictures);
    const std::optional<QString> translated =
        entry.tableId == 0 ? english : GuideFile(QString::fromLatin1(entry.code));
    if (translated) {
      const QString heading = FirstHeading(*translated);
      EXPECT_FALSE(heading.isEmpty());
      EXPECT_TRUE(text.startsWith(heading)) << text.left(200).toStdString();
      if (entry.tableId != 0) {
        EXPECT_FALSE(text.contains(englishHeading));
      }
    } else {
      ASSERT_TRUE(TextCatalog::Instance().ActiveTableHas(kTextGuideInEnglish));
      EXPECT_TRUE(text.startsWith(LoadText(kTextGuideInEnglish))) << text.left(200).toStdString();
      EXPECT_TRUE(text.contains(englishHeading));
    }
  }
}

// Where a language has no guide of its own (a folder that holds only the
// English guide), its guide window shows the English guide under the note
// in that language; English itself comes without it.
TEST_F(UserGuideTest, WithoutATranslationTheEnglishGuideComesWithANoteInTheLanguage) {
  const std::optional<QString> english = GuideFile({});
  ASSERT_TRUE(english.has_value());
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  {
    QFile copy(folder.filePath(QStringLiteral("USER_GUIDE.md")));
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    copy.write(english->toUtf8());
  }
  SetUserGuideFolder(folder.path());
  CPhotoMainFrame frame;
  QStringList notes;
  for (const LanguageEntry& entry : kLanguages) {
    SCOPED_TRACE(entry.code);
    ASSERT_TRUE(frame.ChooseLanguage(entry.menuNumber));
    bool pictures = true;
    const QString text = ShownGuide(frame, &pictures);
    EXPECT_TRUE(text.contains(FirstHeading(*english)));
    if (entry.tableId == 0) {
      EXPECT_TRUE(text.startsWith(FirstHeading(*english))) << text.left(200).toStdString();
      continue;
    }
    EXPECT_TRUE(TextCatalog::Instance().ActiveTableHas(kTextGuideInEnglish));
    const QString note = LoadText(kTextGuideInEnglish);
    EXPECT_TRUE(text.startsWith(note + QLatin1Char('\n'))) << text.left(200).toStdString();
    notes << note;
  }
  SetUserGuideFolder(QStringLiteral(":/docs"));
  // Each language says it in its own words.
  notes.removeDuplicates();
  EXPECT_EQ(notes.size(), static_cast<qsizetype>(kLanguages.size()) - 1);
  EXPECT_FALSE(notes.contains(QStringLiteral("The user guide is shown in English.")));
}

// The English guide's bold spans that are captions of the program (and the
// language button's "EN") appear in each translation as the caption of the
// same text number in that language's table; the other bold spans are
// emphasis, as many in the translation as in the English guide.
TEST_F(UserGuideTest, TranslationsQuoteTheCaptionsOfTheirTable) {
  const std::optional<QString> english = GuideFile({});
  ASSERT_TRUE(english.has_value());
  const std::map<QString, int> captions = EnglishCaptions();
  ASSERT_FALSE(captions.empty());
  const QString product = GetConfig().GetProductName();
  const QStringList englishSpans = BoldSpans(*english);
  std::vector<int> quoted;  // text numbers; 0 for the language code
  int emphasis = 0;
  for (const QString& span : englishSpans) {
    if (span == QStringLiteral("EN")) {
      quoted.push_back(0);
    } else if (const auto it = captions.find(span); it != captions.end()) {
      quoted.push_back(it->second);
    } else if (span != product) {
      ++emphasis;
    }
  }
  // The guide names the buttons it explains by their captions.
  for (const char* caption : {"SCAN", "Advanced Settings", "Recover", "Search Files", "Open Saved Path"})
    EXPECT_NE(std::count(quoted.begin(), quoted.end(), captions.at(QString::fromLatin1(caption))), 0) << caption;
  for (const LanguageEntry& entry : kLanguages) {
    const std::optional<QString> translated = GuideFile(QString::fromLatin1(entry.code));
    if (entry.tableId == 0 || !translated) continue;
    SCOPED_TRACE(entry.code);
    ASSERT_TRUE(TextCatalog::Instance().LoadLanguage(entry.lcid, entry.localeName, entry.tableId));
    QStringList spans = BoldSpans(*translated);
    EXPECT_EQ(spans.size(), englishSpans.size());
    for (const int id : quoted) {
      const QString wanted = id == 0 ? QString::fromLatin1(entry.code) : LoadText(id);
      EXPECT_TRUE(id == 0 || TextCatalog::Instance().ActiveTableHas(id)) << id;
      const qsizetype at = spans.indexOf(wanted);
      EXPECT_GE(at, 0) << "text " << id << ": \"" << wanted.toStdString() << "\" is not quoted";
      if (at >= 0) spans.removeAt(at);
    }
    spans.removeAll(product);
    EXPECT_EQ(spans.size(), emphasis) << spans.join(QStringLiteral(" | ")).toStdString();
  }
}

// In a narrow window the guide's text fills it; in a wide one it keeps to
// a readable column in the middle.
TEST_F(UserGuideTest, TheGuideKeepsAReadableColumnInAWideWindow) {
  QDialog* window = CreateHelpWindow(nullptr);
  auto* text = window->findChild<QTextBrowser*>(QStringLiteral("UserGuideText"));
  ASSERT_NE(text, nullptr);
  const int widest = text->fontMetrics().averageCharWidth() * kGuideColumnChars;
  window->resize(610, 480);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  QApplication::processEvents();
  const auto sides = [text] {
    const QTextFrameFormat format = text->document()->rootFrame()->frameFormat();
    return std::pair(format.leftMargin(), format.rightMargin());
  };
  EXPECT_EQ(sides(), std::pair(16.0, 16.0));
  window->resize(1600, 1000);
  QTest::qWait(50);
  const auto [left, right] = sides();
  EXPECT_GT(left, 16);
  EXPECT_EQ(left, right);
  const double column = text->viewport()->width() - left - right;
  EXPECT_LE(column, widest + 1);
  EXPECT_GE(column, widest - 2);
  // The top keeps its small margin: the text starts at the top.
  EXPECT_EQ(text->document()->rootFrame()->frameFormat().topMargin(), 16);
  window->close();
}

}  // namespace
}  // namespace tarnwick::app
