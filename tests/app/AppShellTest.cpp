// The shell's parts in this process: language table and text tables,
// text lookup, configuration, main window, language switching, crash texts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>

#include "app/Config.h"
#include "app/CrashHandler.h"
#include "app/Dialogs.h"
#include "app/Languages.h"
#include "app/Launcher.h"
#include "app/MainFrame.h"
#include "app/Messages.h"
#include "app/UserFolders.h"
#include "core/Texts.h"
#include "raw/FileTypeRegistry.h"
#include "results/DeviceListModels.h"
#include "results/FileListModel.h"
#include "support/TestSupport.h"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;

QSettings TestSettings() { return QSettings(QString::fromLatin1(kRegistryKeyWord), QApplication::applicationName()); }

// Every test starts in English with no saved language and records the
// message boxes instead of showing them.
class AppShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TextCatalog::Instance().Reset();
    QSettings settings = TestSettings();
    settings.clear();
    settings.sync();
    SetMessageSink([this](const Message& m) { messages.push_back(m); });
    CPhotoMainFrame::SetAddressOpener([this](const QString& a) { addresses.push_back(a); });
  }
  void TearDown() override {
    SetMessageSink({});
    CPhotoMainFrame::SetAddressOpener({});
    TextCatalog::Instance().Reset();
  }
  std::vector<Message> messages;
  std::vector<QString> addresses;
};

// --- Language numbers -----------------------------------------------------

TEST(LanguageForNumber, PicksTheEntryByPrimaryLanguageAndChineseScriptByNumber) {
  struct Case {
    int number;
    const char* code;
  } cases[] = {
      {9, "EN"},
      {1033, "EN"},
      {2057, "EN"},  // English (UK) shares the primary language
      {10, "ES"},
      {3082, "ES"},
      {22, "PT"},
      {2070, "PT"},
      {16, "IT"},
      {7, "DE"},
      {3079, "DE"},
      {12, "FR"},
      {17, "JP"},
      {1041, "JP"},
      {19, "NL"},
      {31, "TR"},
      {14, "HU"},
      {21, "PL"},
      {25, "RU"},
      {2052, "CN"},
      {4100, "ZH"},  // 0x1004 (Singapore) is 4096 and up: traditional
      {1028, "ZH"},
      {3076, "ZH"},
      {5124, "ZH"},
      {4, "ZH"},
      {2048 + 4, "CN"},
      {1053, "EN"},  // Swedish is not in the
                     // table
      {0x3FF, "EN"},
      {-1, "EN"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(LanguageForNumber(c.number).code, c.code) << c.number;
  }
}

TEST(LanguageForNumber, MenuListsFourteenLanguagesInOrderAndEachSelectsItself) {
  const char* codes[] = {"EN", "ES", "PT", "IT", "DE", "FR", "JP", "NL", "TR", "CN", "ZH", "HU", "PL", "RU"};
  ASSERT_EQ(kLanguages.size(), std::size(codes));
  for (std::size_t i = 0; i < kLanguages.size(); ++i) {
    EXPECT_STREQ(kLanguages[i].code, codes[i]);
    EXPECT_EQ(&LanguageForNumber(kLanguages[i].menuNumber), &kLanguages[i]);
  }
}

TEST(SystemLanguageNumber, ReadsTheLocaleVariablesInOrder) {
  const char* saved[4];
  const char* names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::string keep[4];
  for (int i = 0; i < 4; ++i) {
    saved[i] = std::getenv(names[i]);
    if (saved[i] != nullptr) keep[i] = saved[i];
    unsetenv(names[i]);
  }
  struct Case {
    const char* language;
    const char* lang;
    int expected;
  } cases[] = {
      {nullptr, nullptr, 1033},       {nullptr, "de_DE.UTF-8", 1031}, {"ja:en", "de_DE.UTF-8", 1041},
      {nullptr, "zh_TW.UTF-8", 1028}, {nullptr, "zh_CN.UTF-8", 2052}, {nullptr, "sv_SE.UTF-8", 1033},
      {nullptr, "C.UTF-8", 1033},     {nullptr, "pt_BR.UTF-8", 1046}, {nullptr, "ru_RU.UTF-8", 1049},
  };
  for (const Case& c : cases) {
    if (c.language != nullptr)
      setenv("LANGUAGE", c.language, 1);
    else
      unsetenv("LANGUAGE");
    if (c.lang != nullptr)
      setenv("LANG", c.lang, 1);
    else
      unsetenv("LANG");
    EXPECT_EQ(SystemLanguageNumber(), c.expected) << (c.lang ? c.lang : "(none)");
  }
  for (int i = 0; i < 4; ++i) {
    if (saved[i] != nullptr)
      setenv(names[i], keep[i].c_str(), 1);
    else
      unsetenv(names[i]);
  }
}

// --- Text tables -------------------------------------------------------------

std::optional<TextTable> Parse(const char* xml) { return ParseTextTable(QByteArray(xml)); }

TEST(ParseTextTable, ReadsStringsMenusAndDialogs) {
  const auto table = Parse(R"(<?xml version="1.0" encoding="UTF-8"?>
<resource CompactMode="1" Language="Test" LANGID="1031">
  <string id="311" value="L&#228;uft &amp; l&#228;uft"/>
  <menu id="5"><menuitem caption="Outer" id="51"><menuitem caption="Inner" id="52"/></menuitem></menu>
  <dialog caption="Box" fontface="Sans" id="157" position="0, 0, 200, 100" style="-1">
    <control caption="Go" class="Button" id="1" position="1, 2, 3, 4" style="0"/>
  </dialog>
</resource>
)");
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->language, QStringLiteral("Test"));
  EXPECT_EQ(table->langId, 1031);
  EXPECT_EQ(table->strings.at(311), QStringLiteral("Läuft & läuft"));
  EXPECT_EQ(table->menuItems.at(51), QStringLiteral("Outer"));
  EXPECT_EQ(table->menuItems.at(52), QStringLiteral("Inner"));
  EXPECT_EQ(table->dialogCaptions.at(157), QStringLiteral("Box"));
  EXPECT_EQ(table->dialogCaptions.at(1), QStringLiteral("Go"));
}

TEST(ParseTextTable, RefusesDamagedTables) {
  const char* damaged[] = {
      "",
      "not xml at all",
      R"(<resource><string id="1" value="a"/>)",                     // cut before the root closes
      R"(<resource><string id="1" value="a"/></resource><x/>)",      // a second root
      R"(<strings><string id="1" value="a"/></strings>)",            // wrong root
      R"(<resource><string value="no number"/></resource>)",         // no id
      R"(<resource><string id="x1" value="a"/></resource>)",         // id not a number
      R"(<resource><script id="1"/></resource>)",                    // unknown element
      R"(<resource><menu id="1"><item id="2"/></menu></resource>)",  // not a menuitem
      R"(<resource><string id="1" value="a></resource>)",            // broken attribute
      R"(<resource><dialog id="1"><button id="2"/></dialog></resource>)",
  };
  for (const char* xml : damaged) EXPECT_FALSE(Parse(xml).has_value()) << xml;
}

TEST(TextTables, EveryLanguageTableParsesAndTranslatesEveryShellText) {
  const auto english = LoadTextTable(0);
  ASSERT_TRUE(english.has_value());
  ASSERT_GE(english->strings.size(), 25u);
  for (const LanguageEntry& e : kLanguages) {
    if (e.tableId == 0) continue;
    const auto table = LoadTextTable(e.tableId);
    ASSERT_TRUE(table.has_value()) << e.tableId;
    EXPECT_EQ(table->langId, e.lcid) << e.tableId;
    for (const auto& [id, text] : english->strings) {
      if (id == kTextGeneralProductName) continue;  // a name, not translated
      ASSERT_TRUE(table->strings.count(id)) << "table " << e.tableId << " lacks " << id;
      const QString& translated = table->strings.at(id);
      EXPECT_FALSE(translated.isEmpty()) << e.tableId << " " << id;
      // Formats keep their placeholders, and only those.
      EXPECT_EQ(translated.count(QLatin1String("%s")), text.count(QLatin1String("%s"))) << e.tableId << " " << id;
      if (id != kTextOk && id != kTextVersion && id != kTextHomepage && id != kTextHelpMenu && id != kTextOnlineHelp) {
        EXPECT_NE(translated, text) << "table " << e.tableId << " leaves " << id << " in English";
      }
    }
  }
}

// Every number the program can show (the shell's table, the engine's table,
// the carved types, the list columns, the categories): each language table
// has its own text for it, with the same placeholders.
TEST(TextTables, EveryShownTextNumberHasAnEntryInEveryTable) {
  const auto english = LoadTextTable(0);
  ASSERT_TRUE(english.has_value());
  std::set<int> shown;
  for (const auto& entry : english->strings) shown.insert(entry.first);
  for (const int id : EnglishTextIds()) shown.insert(id);
  std::set<int> named;  // numbers the code names, which the tables must hold
  for (const FileTypeEntry& t : FileTypeRegistry()) {
    EXPECT_NE(t.textId, 0) << "type " << t.type << " has no text number";
    named.insert(t.textId);
    named.insert(CategoryTextId(t.list));
  }
  for (const FileListColumnInfo& c : FileListColumns()) named.insert(c.titleText);
  for (const int mode : {0, 1, 2, 3})
    for (const DeviceListColumnInfo& c : DeviceListColumns(mode)) named.insert(c.titleText != 0 ? c.titleText : 2047);
  named.insert({kTextScan, kTextFileFolder, kTextRoot, kTextRawFiles, kTextLostDir, kTextLostFiles, kTextGuideInEnglish});
  for (const int id : named) {
    EXPECT_TRUE(shown.count(id)) << id << " is not in the English table";
    shown.insert(id);
  }
  for (const LanguageEntry& e : kLanguages) {
    if (e.tableId == 0) continue;
    const auto table = LoadTextTable(e.tableId);
    ASSERT_TRUE(table.has_value()) << e.tableId;
    for (const int id : shown) {
      const auto it = table->strings.find(id);
      if (it == table->strings.end()) {
        ADD_FAILURE() << "table " << e.tableId << " lacks " << id;
        continue;
      }
      EXPECT_FALSE(it->second.isEmpty()) << e.tableId << " " << id;
      const QString source = LoadText(id);
      EXPECT_EQ(it->second.count(QLatin1String("%s")), source.count(QLatin1String("%s"))) << e.tableId << " " << id;
    }
  }
}

TEST(TextTables, EnglishHoldsTheQuotedTextsExactly) {
  struct Case {
    int id;
    const char* text;
  } cases[] = {
      {311, "This program is already running!"},
      {332, "You must have administrator rights to run this program."},
      {350, "Tarnwick Pro"},
      {kTextSetLocaleFailed, "Set locale failed."},
      {kTextAddYourLang, "+Add Your Lang."},
      {kTextMemoryProblem,
       "has encountered a memory problem and needs to close.\nWe are sorry for the inconvenience.\n"
       "You can enlarge your virtual memory and try again."},
      {kTextOnlineHelp, "Online help"},
      {kTextContactUs, "Contact us"},
      {kTextCheckForUpdate, "Check for update"},
      {kTextHomepage, "Homepage"},
  };
  for (const Case& c : cases) EXPECT_EQ(LoadText(c.id), QString::fromUtf8(c.text)) << c.id;
}

// --- Lookup and switching ----------------------------------------------------

TEST_F(AppShellTest, LoadTextFallsBackToEnglishThenToTheEngineTable) {
  test::TempDir dir;
  test::WriteFile(
      dir / "147.xml",
      R"(<resource CompactMode="1" Language="Deutsch" LANGID="1031"><string id="311" value="Läuft schon!"/></resource>)");
  TextCatalog::Instance().SetTableFolder(QString::fromStdString(dir.path().string()));
  ASSERT_TRUE(TextCatalog::Instance().LoadLanguage(1031, "german", 147));
  EXPECT_EQ(LoadText(311), QStringLiteral("Läuft schon!"));
  EXPECT_TRUE(TextCatalog::Instance().ActiveTableHas(311));
  // Missing from the German table: the English text.
  EXPECT_FALSE(TextCatalog::Instance().ActiveTableHas(332));
  EXPECT_EQ(LoadText(332), QStringLiteral("You must have administrator rights to run this program."));
  // The engine's own numbered texts complete the English table.
  EXPECT_EQ(LoadText(1502), QStringLiteral("Raw Files"));
  // A number nobody holds.
  EXPECT_TRUE(LoadText(99999).isEmpty());
}

TEST_F(AppShellTest, SelectLanguageZeroTakesTheSavedChoiceThenTheSystemLanguage) {
  QSettings settings = TestSettings();
  settings.setValue(QLatin1String(kSelectLangKey), 17);
  ASSERT_TRUE(TextCatalog::Instance().SelectLanguage(0, settings));
  EXPECT_EQ(TextCatalog::Instance().code(), QStringLiteral("JP"));
  EXPECT_EQ(TextCatalog::Instance().lcid(), 1041);
  EXPECT_EQ(LoadText(311), QStringLiteral("このプログラムはすでに実行中です。"));

  settings.remove(QLatin1String(kSelectLangKey));
  const std::string savedLanguage = std::getenv("LANGUAGE") ? std::getenv("LANGUAGE") : "";
  setenv("LANGUAGE", "nl_NL", 1);
  ASSERT_TRUE(TextCatalog::Instance().SelectLanguage(0, settings));
  EXPECT_EQ(TextCatalog::Instance().code(), QStringLiteral("NL"));
  setenv("LANGUAGE", "sv_SE", 1);  // not in the table: English
  ASSERT_TRUE(TextCatalog::Instance().SelectLanguage(0, settings));
  EXPECT_EQ(TextCatalog::Instance().code(), QStringLiteral("EN"));
  if (savedLanguage.empty())
    unsetenv("LANGUAGE");
  else
    setenv("LANGUAGE", savedLanguage.c_str(), 1);
}

TEST_F(AppShellTest, MainWindowHasItsTitleSizeAndLimits) {
  CPhotoMainFrame frame;
  frame.show();
  EXPECT_EQ(frame.windowTitle(),
            QStringLiteral("Tarnwick Photo Recovery %1.%2").arg(TARNWICK_VERSION_MAJOR).arg(TARNWICK_VERSION_MINOR));
  EXPECT_EQ(frame.windowTitle(), GetConfig().GetMainTitle());
  EXPECT_EQ(frame.size(), QSize(970, 680));
  EXPECT_EQ(frame.minimumSize(), QSize(610, 480));
  frame.resize(300, 200);
  EXPECT_EQ(frame.size(), QSize(610, 480));
  EXPECT_EQ(frame.objectName(), QStringLiteral("QDXWnd"));
  EXPECT_EQ(frame.LanguageButton()->text(), QStringLiteral("EN"));
}

TEST_F(AppShellTest, EveryLanguageOfTheMenuSwitchesTheWindowAndIsSaved) {
  CPhotoMainFrame frame;
  auto* help = frame.findChild<QToolButton*>(QStringLiteral("Help"));
  ASSERT_NE(help, nullptr);
  std::set<QString> helpCaptions;
  for (const LanguageEntry& e : kLanguages) {
    SCOPED_TRACE(e.code);
    ASSERT_TRUE(frame.ChooseLanguage(e.menuNumber));
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(frame.LanguageButton()->text(), QString::fromLatin1(e.code));
    EXPECT_EQ(TextCatalog::Instance().lcid(), e.lcid);
    EXPECT_EQ(TestSettings().value(QLatin1String(kSelectLangKey)).toInt(), e.menuNumber);
    EXPECT_EQ(frame.windowTitle(), GetConfig().GetMainTitle());
    EXPECT_TRUE(help->text().startsWith(LoadText(kTextHelpMenu)));
    EXPECT_EQ(frame.HelpMenu()->actions().at(0)->text(), LoadText(kTextOnlineHelp));
    helpCaptions.insert(frame.HelpMenu()->actions().back()->text());
    // The checked entry of the language menu is the active language.
    for (QAction* a : frame.LanguageMenu()->actions()) {
      if (a->isCheckable() && a->isChecked()) {
        EXPECT_EQ(a->data().toInt(), e.menuNumber);
      }
    }
  }
  // "About" in fourteen languages: nearly all different.
  EXPECT_GE(helpCaptions.size(), 13u);
}

// The project has no translation page: the language menu lists the
// languages and nothing that would open an address.
// Run as root for a user (PKEXEC_UID, as pkexec runs it), the language
// chosen and a file dialog's history are saved in that user's home, and the
// files and every folder made for them are theirs, not root's.
TEST_F(AppShellTest, OnBehalfOfAUserTheChosenLanguageIsSavedInTheirHomeAsTheirs) {
  if (!test::IsRoot()) GTEST_SKIP() << "runs as root for another user";
  test::TempUser user;
  ASSERT_TRUE(user.ok()) << user.error();
  const std::optional<std::string> home =
      std::getenv("HOME") != nullptr ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
  test::TempDir rootHome;  // root's home as pkexec leaves it
  setenv("HOME", rootHome.path().c_str(), 1);
  setenv("PKEXEC_UID", std::to_string(user.uid()).c_str(), 1);
  CPhotoMainFrame frame;
  const bool chosen = frame.ChooseLanguage(7);  // Deutsch
  const QString file = ProgramSettings().fileName();
  {
    // A file dialog's history (Qt's own settings, saved when it goes).
    const CQtSettingsOfAskingUser qtSettings;
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setDirectory(QString::fromStdString(user.home().string()));
  }
  unsetenv("PKEXEC_UID");
  if (home)
    setenv("HOME", home->c_str(), 1);
  else
    unsetenv("HOME");
  ASSERT_TRUE(chosen);
  const fs::path config = user.home() / ".config";
  EXPECT_EQ(file.toStdString(),
            (config / kRegistryKeyWord).string() + "/" + QApplication::applicationName().toStdString() + ".conf");
  EXPECT_NE(test::ReadFile(file.toStdString()).find("nSelectLang=7"), std::string::npos);
  for (const fs::path& made : {config, config / kRegistryKeyWord, fs::path(file.toStdString()), config / "QtProject.conf"}) {
    struct stat st {};
    ASSERT_EQ(lstat(made.c_str(), &st), 0) << made;
    EXPECT_EQ(st.st_uid, user.uid()) << made;
    EXPECT_EQ(st.st_gid, user.gid()) << made;
  }
  EXPECT_TRUE(fs::is_empty(rootHome.path()));
  // Qt's settings are back where the test keeps them.
  EXPECT_EQ(QSettings(QSettings::UserScope, QStringLiteral("QtProject")).fileName(),
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/QtProject.conf"));
  ASSERT_TRUE(frame.ChooseLanguage(9));
}

TEST_F(AppShellTest, LanguageMenuListsTheLanguagesAndOpensNoPage) {
  CPhotoMainFrame frame;
  const QList<QAction*> actions = frame.LanguageMenu()->actions();
  ASSERT_EQ(actions.size(), 14);
  EXPECT_EQ(actions.at(0)->text(), QStringLiteral("English"));
  EXPECT_EQ(actions.at(6)->text(), QStringLiteral("日本語"));
  for (const QAction* a : actions) {
    EXPECT_FALSE(a->isSeparator());
    EXPECT_NE(a->text(), QStringLiteral("+Add Your Lang."));
    EXPECT_NE(a->data().toInt(), kMenuAddYourLang);
  }
  EXPECT_FALSE(frame.ChooseLanguage(kMenuAddYourLang));
  EXPECT_TRUE(addresses.empty());
  EXPECT_EQ(TextCatalog::Instance().code(), QStringLiteral("EN"));
}

// A table that is missing or damaged: "Set locale failed.", the language
// stays and nothing is saved.
TEST_F(AppShellTest, DamagedOrMissingTableKeepsTheLanguageAndSavesNothing) {
  test::TempDir dir;
  for (const char* name : {"149.xml", "152.xml"}) {
    QFile::copy(QStringLiteral(":/lang/") + QLatin1String(name), QString::fromStdString((dir / name).string()));
  }
  // German cut in the middle, Polish absent.
  QFile german(QStringLiteral(":/lang/147.xml"));
  ASSERT_TRUE(german.open(QIODevice::ReadOnly));
  const QByteArray bytes = german.readAll();
  test::WriteFile(dir / "147.xml", bytes.left(bytes.size() / 2).toStdString());
  TextCatalog::Instance().SetTableFolder(QString::fromStdString(dir.path().string()));

  CPhotoMainFrame frame;
  ASSERT_TRUE(frame.ChooseLanguage(12));  // French works
  const QString frenchTitle = frame.windowTitle();
  for (int number : {7, 21}) {
    messages.clear();
    EXPECT_FALSE(frame.ChooseLanguage(number)) << number;
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, QStringLiteral("Impossible de changer de langue."));
    EXPECT_EQ(TextCatalog::Instance().code(), QStringLiteral("FR"));
    EXPECT_EQ(frame.LanguageButton()->text(), QStringLiteral("FR"));
    EXPECT_EQ(TestSettings().value(QLatin1String(kSelectLangKey)).toInt(), 12);
  }
  // In English the message is the quoted one.
  ASSERT_TRUE(frame.ChooseLanguage(9));
  messages.clear();
  EXPECT_FALSE(frame.ChooseLanguage(7));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, QStringLiteral("Set locale failed."));
  EXPECT_EQ(messages[0].caption, QStringLiteral("Tarnwick Photo Recovery"));
}

class RefusingPage : public QWidget, public IShellPage {
 public:
  bool CanLeave() override {
    ++asked;
    return allow;
  }
  void Retranslate() override {}
  int asked = 0;
  bool allow = false;
};

TEST_F(AppShellTest, CloseRequestIsPutToTheTopPage) {
  CPhotoMainFrame frame;
  frame.show();
  auto* page = new RefusingPage;
  frame.PushPage(page);
  EXPECT_EQ(frame.TopPage(), page);
  EXPECT_FALSE(frame.close());
  EXPECT_TRUE(frame.isVisible());
  EXPECT_EQ(page->asked, 1);
  page->allow = true;
  EXPECT_TRUE(frame.close());
  EXPECT_FALSE(frame.isVisible());
  EXPECT_EQ(page->asked, 2);
}

// The project has no web pages: the help menu holds the user guide and
// About, the head bar no reviews button, and nothing opens an address.
TEST_F(AppShellTest, HelpMenuHoldsTheUserGuideAndAboutAndNoWebPage) {
  CPhotoMainFrame frame;
  const QList<QAction*> actions = frame.HelpMenu()->actions();
  ASSERT_EQ(actions.size(), 3);
  EXPECT_EQ(actions.at(0)->text(), QStringLiteral("Online help"));
  EXPECT_TRUE(actions.at(1)->isSeparator());
  EXPECT_EQ(actions.at(2)->text(), QStringLiteral("About"));
  EXPECT_EQ(frame.findChild<QToolButton*>(QStringLiteral("Reviews")), nullptr);
  QStringList buttons;
  for (const QToolButton* b : frame.findChildren<QToolButton*>()) buttons << b->objectName();
  buttons.sort();
  EXPECT_EQ(buttons, QStringList({QStringLiteral("Help"), QStringLiteral("Language")}));
  actions.at(0)->trigger();  // the guide, a window of the program's own
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->windowTitle().startsWith(QStringLiteral("User Guide"))) w->close();
  EXPECT_TRUE(addresses.empty());
}

TEST_F(AppShellTest, F1OpensTheUserGuide) {
  CPhotoMainFrame frame;
  frame.show();
  QApplication::setActiveWindow(&frame);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
  // F1 opens the user guide in a window of its own.
  QTest::keyClick(&frame, Qt::Key_F1);
  QDialog* guide = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible() && w->windowTitle().startsWith(QStringLiteral("User Guide"))) guide = qobject_cast<QDialog*>(w);
  }
  ASSERT_NE(guide, nullptr);
  EXPECT_EQ(guide->windowTitle(), QStringLiteral("User Guide - Tarnwick Photo Recovery"));
  guide->close();
  EXPECT_FALSE(UserGuideText().startsWith(QLatin1Char('*')));
  // After switches of the language F1 still opens the guide, now in the
  // new language.
  ASSERT_TRUE(frame.ChooseLanguage(17));
  ASSERT_TRUE(frame.ChooseLanguage(7));
  int f1 = 0;
  for (QAction* a : frame.findChildren<QAction*>())
    if (a->shortcut() == QKeySequence(Qt::Key_F1)) ++f1;
  EXPECT_EQ(f1, 1);
  // Qt's own buttons follow the language (qt6-translations-l10n).
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Abbrechen"));
  QTest::keyClick(&frame, Qt::Key_F1);
  guide = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible() && w->windowTitle().startsWith(QStringLiteral("Benutzerhandbuch"))) guide = qobject_cast<QDialog*>(w);
  }
  ASSERT_NE(guide, nullptr);
  EXPECT_TRUE(UserGuideText().startsWith(QStringLiteral("# Tarnwick Photo Recovery: Benutzerhandbuch")));
  guide->close();
  ASSERT_TRUE(frame.ChooseLanguage(9));
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
}

TEST(Config, PhotoEditionNamesAndPages) {
  TextCatalog::Instance().Reset();
  PhotoDRConfig photo;
  CDRConfig general;
  EXPECT_EQ(photo.GetProductName(), QStringLiteral("Tarnwick Photo Recovery"));
  EXPECT_EQ(general.GetProductName(), QStringLiteral("Tarnwick Pro"));
  EXPECT_EQ(photo.GetBrandName(), QStringLiteral("Ninefold"));
  EXPECT_EQ(photo.GetSupportMailName(), QStringLiteral("ninefoldrecovery support"));
  EXPECT_EQ(photo.GetVersionText(), QStringLiteral("%1.%2").arg(TARNWICK_VERSION_MAJOR).arg(TARNWICK_VERSION_MINOR));
  EXPECT_EQ(general.GetMainTitle(), QStringLiteral("Tarnwick Pro ") + general.GetVersionText());
  // The photo edition has pages of its own; the rest is shared.
  EXPECT_NE(photo.GetHomePage(), general.GetHomePage());
  EXPECT_NE(photo.GetSupportPage(), general.GetSupportPage());
  EXPECT_EQ(photo.GetTranslatePage(), general.GetTranslatePage());
  EXPECT_NE(photo.GetSocialPage(0), photo.GetSocialPage(1));
  const QString site = QStringLiteral("https://tarnwick.invalid/");
  for (const QString& page :
       {photo.GetHomePage(), photo.GetHelpPage(), photo.GetUpdatePage(), photo.GetSocialPage(0), photo.GetSocialPage(1),
        photo.GetNewsFeed(), photo.GetTranslatePage(), photo.GetSupportPage(), photo.GetReviewPage()}) {
    EXPECT_TRUE(page.startsWith(site)) << page.toStdString();
  }
  EXPECT_TRUE(photo.GetSupportMail().endsWith(QStringLiteral("@tarnwick.invalid")));
  EXPECT_EQ(&GetConfig(), &GetConfig());
  EXPECT_NE(dynamic_cast<PhotoDRConfig*>(&GetConfig()), nullptr);
}

TEST(Dialogs, UserGuideAboutAndReportSayWhereTheLogIs) {
  TextCatalog::Instance().Reset();
  QTextDocument guide;
  guide.setMarkdown(UserGuideText());
  EXPECT_TRUE(guide.toPlainText().contains(QStringLiteral("Tarnwick Photo Recovery: User Guide")));
  EXPECT_TRUE(guide.toPlainText().contains(QStringLiteral("~/.local/state/tarnwick/qdxlog.log")));
  const QString log = QString::fromStdString(SupervisorLogPath());
  EXPECT_TRUE(log.endsWith(QStringLiteral("/.local/state/tarnwick/qdxlog.log")));
  EXPECT_TRUE(AboutText().contains(log));
  EXPECT_TRUE(AboutText().contains(QStringLiteral(TARNWICK_VERSION_TEXT)));
  EXPECT_TRUE(AboutText().contains(QStringLiteral("GNU General Public License")));
  EXPECT_TRUE(CrashReportText().contains(log));
  EXPECT_FALSE(ProgramIcon().pixmap(32, 32).isNull());
}

TEST(CrashHandler, MemoryProblemTextFollowsTheProductName) {
  TextCatalog::Instance().Reset();
  EXPECT_EQ(MemoryProblemText(),
            QStringLiteral("Tarnwick Photo Recovery has encountered a memory problem and needs to close.\n"
                           "We are sorry for the inconvenience.\nYou can enlarge your virtual memory and try again."));
}

// The sanitizer's allocator refuses huge sizes itself instead of failing
// them, so the memory path is tested with the plain allocator only.
#if !TARNWICK_TEST_ASAN
// A failed allocation shows the memory message (written to stderr here) and
// ends the process by SIGABRT, after signalling the launcher.
TEST(CrashHandlerDeathTest, FailedAllocationShowsTheMemoryMessageAndAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        setenv("TARNWICK_NONINTERACTIVE", "1", 1);
        InstallCrashHandler();
        volatile std::size_t huge = std::size_t{1} << 62;
        void* p = ::operator new(huge);
        std::printf("%p\n", p);
      },
      "has encountered a memory problem and needs to close");
}
#endif

}  // namespace
}  // namespace tarnwick::app
