// Interface languages: the language table of the menu, the XML text tables
// carried as resources, and the lookup of every user-visible text by number.
//
// A text table is one XML document, root element `resource` (attributes
// CompactMode, Language, LANGID) holding `string` elements (id, value),
// `menu` elements with nested `menuitem` (caption, id) and `dialog`
// elements (caption, fontface, id, position, style) with `control`
// children (caption, class, id, position, style). Table N is the resource
// ":/lang/N.xml"; table 0 is the built-in English one, ":/lang/en.xml", to
// which the engine's own numbered texts (core/Texts.h) are added.
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <map>
#include <optional>

class QDateTime;
class QSettings;

namespace tarnwick::app {

struct LanguageEntry {
  int menuNumber;           // the language's primary language number; the full LCID for Chinese
  const char16_t* caption;  // the menu caption, in the language itself
  int lcid;
  const char* localeName;  // the locale name of the table
  int tableId;             // 0 = built-in English
  const char* code;        // two letters shown on the language button
  const char* qtLocale;    // the locale Qt formats numbers and dates with
};

// In menu order.
extern const std::array<LanguageEntry, 14> kLanguages;
// After a separator: opens the translation page.
constexpr int kMenuAddYourLang = 127;

// The entry that a language number selects: its low 10 bits are the
// primary language; for Chinese (4) a number from 2048 to 3071 is the
// simplified script, any other the traditional one; an unknown language
// gives English.
const LanguageEntry& LanguageForNumber(int number);
// The number of the system's interface language (LANGUAGE, LC_ALL,
// LC_MESSAGES, LANG), 1033 (English) when none is set or known.
int SystemLanguageNumber();

// One parsed text table.
struct TextTable {
  QString language;  // the Language attribute
  int langId = 0;
  std::map<int, QString> strings;
  std::map<int, QString> menuItems;       // menuitem id -> caption
  std::map<int, QString> dialogCaptions;  // dialog and control id -> caption
};

// Parses a table; nothing when it is not a well-formed table (wrong root,
// an element without its id, XML errors).
std::optional<TextTable> ParseTextTable(const QByteArray& xml);
// Reads and parses table `tableId` from the table folder.
std::optional<TextTable> LoadTextTable(int tableId);

// The active language and the text lookup.
class TextCatalog {
 public:
  static TextCatalog& Instance();

  // Makes table `tableId` active (0 = English). On failure (missing or
  // damaged table) the previous language stays. Sets the locale Qt uses
  // for numbers and dates.
  bool LoadLanguage(int lcid, const char* localeName, int tableId);
  // Chooses the entry for `number` (0: the saved nSelectLang, else the
  // system language), loads it and, on success, makes its code current.
  bool SelectLanguage(int number, QSettings& settings);

  // The text in the active language; the English one when the active
  // table lacks the number; empty when neither has it.
  QString LoadText(int id) const;
  // True when the active table holds the number itself.
  bool ActiveTableHas(int id) const;

  int lcid() const { return lcid_; }
  int tableId() const { return tableId_; }
  QString code() const { return code_; }

  // Where tables are read from (":/lang" normally); tests point it at a
  // folder of their own.
  void SetTableFolder(const QString& folder) { folder_ = folder; }
  QString tableFolder() const { return folder_; }
  // English again, code "EN", tables from the resources.
  void Reset();

 private:
  TextCatalog();
  const TextTable& English() const;

  mutable std::optional<TextTable> english_;
  std::optional<TextTable> active_;  // none while English is active
  int lcid_ = 1033;
  int tableId_ = 0;
  QString code_ = QStringLiteral("EN");
  QString folder_ = QStringLiteral(":/lang");
};

// Shorthand for TextCatalog::Instance().LoadText(id).
QString LoadText(int id);
// The texts are printf-style: puts `value` in place of the first "%s".
QString FormatText(QString text, const QString& value);

// Sizes and dates as the desktop program shows them, in the active
// language's locale (decimal comma in German, its order of day, month and
// year). The command line keeps the C locale.
// A size in the unit that keeps the number below 1000 (1024-based units,
// "B" to "TB"; three decimals below 10, two below 100, one below 1000), so
// that a disk and its volume of about the same size share one unit.
QString ShownSize(std::uint64_t bytes);
// A byte count of the recovery dialogs: "%.2f GB" / "MB" / "KB", else "<n> Byte".
QString ShownByteSize(std::uint64_t bytes);
// The date and time format of the lists and the search dialog: the
// locale's short date with a four-digit year, then hours, minutes and
// seconds.
QString ShownDateTimeFormat();
QString ShownDateTime(const QDateTime& time);

// Key of the saved language in the settings store.
inline constexpr const char* kSelectLangKey = "nSelectLang";

}  // namespace tarnwick::app
