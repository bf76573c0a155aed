#include "app/Languages.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QTranslator>
#include <QXmlStreamReader>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "core/Texts.h"

namespace tarnwick::app {

// English has to stay first, because unknown languages fall back to element 0. The two Chinese
// rows carry their full number since both have the same low 10 bits; the others carry only those
// bits, as 1031 & 0x3FF = 7 for German.
const std::array<LanguageEntry, 14> kLanguages = {{
    {9, u"English", 1033, "english", 0, "EN", "en_US"},
    {10, u"Español", 1034, "spanish", 148, "ES", "es_ES"},
    {22, u"Português", 1046, "portuguese", 154, "PT", "pt_BR"},
    {16, u"Italiano", 1040, "italian", 151, "IT", "it_IT"},
    {7, u"Deutsch", 1031, "german", 147, "DE", "de_DE"},
    {12, u"Français", 1036, "french", 149, "FR", "fr_FR"},
    {17, u"日本語", 1041, "japanese", 152, "JP", "ja_JP"},
    {19, u"Nederlands", 1043, "dutch", 153, "NL", "nl_NL"},
    {31, u"Türkçe", 1055, "turkey", 155, "TR", "tr_TR"},
    {2052, u"简体中文", 2052, "chs", 146, "CN", "zh_CN"},
    {1028, u"繁体中文", 1028, "cht", 150, "ZH", "zh_TW"},
    {14, u"Magyarország", 1038, "hungary", 162, "HU", "hu_HU"},
    {21, u"Polski", 1045, "polish", 164, "PL", "pl_PL"},
    {25, u"Россия", 1049, "russian", 163, "RU", "ru_RU"},
}};

namespace {

constexpr int kPrimaryChinese = 4;

// Gives null when no row matches. LanguageForNumber dereferences the result for 2052 and 1028, so
// both rows must remain in the table.
const LanguageEntry* EntryByNumber(int menuNumber) {
  for (const LanguageEntry& e : kLanguages) {
    if (e.menuNumber == menuNumber) return &e;
  }
  return nullptr;
}

// "de_DE.UTF-8" -> the language number of its table entry; 0 when unknown.
int NumberOfLocaleName(std::string_view name) {
  if (name.empty() || name == "C" || name == "POSIX") return 0;
  // A name without any of these separators is taken whole, so plain "de" works like "de_DE.UTF-8".
  const std::string_view lang = name.substr(0, name.find_first_of("_.@"));
  if (lang == "zh") {
    // The script or region is searched in the full name, as the cut has removed it from lang.
    // "zh_HK.UTF-8" gives 1028, "zh_SG" gives 2052.
    const bool traditional = name.find("_TW") != std::string_view::npos || name.find("_HK") != std::string_view::npos ||
                             name.find("_MO") != std::string_view::npos || name.find("Hant") != std::string_view::npos;
    return traditional ? 1028 : 2052;
  }
  for (const LanguageEntry& e : kLanguages) {
    // Only the language part counts: "pt_PT" gives 1046 although the row's locale is pt_BR.
    if (std::string_view(e.qtLocale).substr(0, 2) == lang && lang.size() == 2) return e.lcid;
  }
  return 1;  // a language, but not one of ours
}

// Qt's own texts (the buttons of message boxes, the file dialog, the menus
// of edit fields) in the language of the locale; English needs none. The
// translations come from the system's Qt (qt6-translations-l10n): without
// them Qt's texts stay English.
void InstallQtTranslation(const QLocale& locale) {
  static std::unique_ptr<QTranslator> installed;
  if (QCoreApplication::instance() == nullptr) return;
  if (installed) {
    QCoreApplication::removeTranslator(installed.get());
    installed.reset();
  }
  if (locale.language() == QLocale::English) return;
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    return;
  QCoreApplication::installTranslator(translator.get());
  installed = std::move(translator);
}

int Attribute(const QXmlStreamReader& xml, const char* name, bool* ok) {
  return xml.attributes().value(QLatin1String(name)).toInt(ok);
}

}  // namespace

const LanguageEntry& LanguageForNumber(int number) {
  const int primary = number & 0x3FF;
  if (primary == kPrimaryChinese) {
    // The range test means that the bits above the low 10 equal 2. Number 3076 has primary
    // language 4 but lies above 3071, so it selects 1028.
    return *EntryByNumber(number >= 2048 && number < 3072 ? 2052 : 1028);
  }
  for (const LanguageEntry& e : kLanguages) {
    if (e.menuNumber == primary) return e;
  }
  return kLanguages[0];
}

int SystemLanguageNumber() {
  // LANGUAGE is a list ("de:en"); its first item decides.
  for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') continue;
    std::string_view text(value);
    text = text.substr(0, text.find(':'));
    const int number = NumberOfLocaleName(text);
    // 0 passes the decision to the next variable, while 1 ends the search with English. LANGUAGE=C
    // with LANG=de_DE therefore gives 1031, but LANGUAGE=sv gives 1033.
    if (number == 0) continue;
    return number == 1 ? 1033 : number;
  }
  return 1033;
}

std::optional<TextTable> ParseTextTable(const QByteArray& bytes) {
  QXmlStreamReader xml(bytes);
  TextTable table;
  if (!xml.readNextStartElement() || xml.name() != QLatin1String("resource")) return std::nullopt;
  table.language = xml.attributes().value(QLatin1String("Language")).toString();
  table.langId = xml.attributes().value(QLatin1String("LANGID")).toInt();
  // Each branch must leave the reader on the end tag of its element. The next call would otherwise
  // meet that end tag, return false and stop the loop before the root is closed.
  while (xml.readNextStartElement()) {
    bool ok = false;
    const int id = Attribute(xml, "id", &ok);
    if (!ok) return std::nullopt;
    if (xml.name() == QLatin1String("string")) {
      table.strings[id] = xml.attributes().value(QLatin1String("value")).toString();
      xml.skipCurrentElement();
    } else if (xml.name() == QLatin1String("menu")) {
      // menuitem elements may nest (sub-menus).
      int depth = 0;
      // Depth counts the open menuitems, so an end tag at depth 0 is the menu's own. One item
      // nested in another runs 1, 2, 1, 0 and then breaks. An XML error also ends this loop and is
      // caught by the check after the root.
      while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
          ++depth;
          if (xml.name() != QLatin1String("menuitem")) return std::nullopt;
          const int itemId = Attribute(xml, "id", &ok);
          if (ok) table.menuItems[itemId] = xml.attributes().value(QLatin1String("caption")).toString();
        } else if (token == QXmlStreamReader::EndElement) {
          if (depth == 0) break;
          --depth;
        }
      }
    } else if (xml.name() == QLatin1String("dialog")) {
      // Dialogs and their controls share one map; when a number occurs twice, the later caption
      // replaces the earlier one.
      table.dialogCaptions[id] = xml.attributes().value(QLatin1String("caption")).toString();
      while (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("control")) return std::nullopt;
        const int controlId = Attribute(xml, "id", &ok);
        if (ok) table.dialogCaptions[controlId] = xml.attributes().value(QLatin1String("caption")).toString();
        xml.skipCurrentElement();
      }
    } else {
      return std::nullopt;
    }
  }
  // The root element must have been closed (a cut table ends inside it).
  if (xml.hasError() || !xml.isEndElement() || xml.name() != QLatin1String("resource")) return std::nullopt;
  // After it only the end of the document, comments or white space.
  while (!xml.atEnd()) {
    const auto token = xml.readNext();
    if (token == QXmlStreamReader::StartElement) return std::nullopt;
    if (token == QXmlStreamReader::Characters && !xml.isWhitespace()) return std::nullopt;
    if (token == QXmlStreamReader::Invalid) {
      // A premature end is tolerated here because the root element has already been closed; other
      // errors reject the table.
      if (xml.error() != QXmlStreamReader::PrematureEndOfDocumentError) return std::nullopt;
      break;
    }
  }
  return table;
}

std::optional<TextTable> LoadTextTable(int tableId) {
  const QString folder = TextCatalog::Instance().tableFolder();
  const QString name = tableId == 0 ? QStringLiteral("en") : QString::number(tableId);
  QFile file(folder + QLatin1Char('/') + name + QStringLiteral(".xml"));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return ParseTextTable(file.readAll());
}

TextCatalog& TextCatalog::Instance() {
  static TextCatalog catalog;
  return catalog;
}

TextCatalog::TextCatalog() = default;

void TextCatalog::Reset() {
  active_.reset();
  english_.reset();
  lcid_ = 1033;
  tableId_ = 0;
  code_ = QStringLiteral("EN");
  folder_ = QStringLiteral(":/lang");
  QLocale::setDefault(QLocale(QStringLiteral("en_US")));
  InstallQtTranslation(QLocale(QStringLiteral("en_US")));
}

const TextTable& TextCatalog::English() const {
  // Parsed on first use and then kept. If reading fails, an empty table is kept instead, and
  // lookups go on to the engine's texts. The path is fixed, so SetTableFolder does not affect it.
  if (!english_) {
    // The built-in table comes with the program: the resource is always
    // there, and the engine's texts complete it.
    QFile file(QStringLiteral(":/lang/en.xml"));
    std::optional<TextTable> table;
    if (file.open(QIODevice::ReadOnly)) table = ParseTextTable(file.readAll());
    english_ = table ? std::move(*table) : TextTable{};
  }
  return *english_;
}

bool TextCatalog::LoadLanguage(int lcid, const char* localeName, int tableId) {
  std::optional<TextTable> table;
  if (tableId != 0) {
    table = LoadTextTable(tableId);
    if (!table) return false;
  }
  active_ = std::move(table);
  tableId_ = tableId;
  lcid_ = lcid;
  // Numbers and dates follow the language; the table's locale name stands
  // for the same language as its LCID, which picks the Qt locale.
  static_cast<void>(localeName);
  for (const LanguageEntry& e : kLanguages) {
    if (e.lcid != lcid) continue;
    const QLocale locale(QString::fromLatin1(e.qtLocale));
    QLocale::setDefault(locale);
    InstallQtTranslation(locale);
  }
  return true;
}

bool TextCatalog::SelectLanguage(int number, QSettings& settings) {
  // A saved value that is not a number becomes 0 here, which LanguageForNumber turns into English.
  // The choice is not written back to the settings.
  if (number == 0) number = settings.value(QLatin1String(kSelectLangKey), SystemLanguageNumber()).toInt();
  const LanguageEntry& entry = LanguageForNumber(number);
  if (!LoadLanguage(entry.lcid, entry.localeName, entry.tableId)) return false;
  code_ = QString::fromLatin1(entry.code);
  return true;
}

QString TextCatalog::LoadText(int id) const {
  if (active_) {
    const auto it = active_->strings.find(id);
    // Presence decides, not content: an empty string in the active table is returned as it is,
    // without falling back to English.
    if (it != active_->strings.end()) return it->second;
  }
  const TextTable& english = English();
  const auto it = english.strings.find(id);
  if (it != english.strings.end()) return it->second;
  const std::u16string_view engine = EnglishText(id);
  return QString::fromUtf16(engine.data(), static_cast<qsizetype>(engine.size()));
}

bool TextCatalog::ActiveTableHas(int id) const {
  // The engine's texts are not consulted, so this can be false for a number that LoadText still
  // answers.
  const TextTable& table = active_ ? *active_ : English();
  return table.strings.count(id) != 0;
}

QString LoadText(int id) { return TextCatalog::Instance().LoadText(id); }

QString FormatText(QString text, const QString& value) {
  // Successive calls fill successive places: "%s of %s" with "3" becomes "3 of %s". A text without
  // "%s" comes back unchanged.
  const qsizetype at = text.indexOf(QLatin1String("%s"));
  if (at >= 0) text.replace(at, 2, value);
  return text;
}

QString ShownSize(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  auto decimals = [](double v) { return v < 10.0 ? 3 : v < 100.0 ? 2 : v < 1000.0 ? 1 : 0; };
  // 1000 to 1023 of a unit is shown in the next one: what would round up
  // to four digits moves on too.
  while (unit < 4 && (value >= 1000.0 || QString::number(value, 'f', decimals(value)).toDouble() >= 1000.0)) {
    value /= 1024.0;
    ++unit;
  }
  return QLocale().toString(value, 'f', decimals(value)) + QLatin1Char(' ') + QLatin1String(kUnits[unit]);
}

QString ShownByteSize(std::uint64_t bytes) {
  constexpr double kKiB = 1024.0;
  const double value = static_cast<double>(bytes);
  const QLocale locale;
  if (value >= kKiB * kKiB * kKiB) return locale.toString(value / (kKiB * kKiB * kKiB), 'f', 2) + QStringLiteral(" GB");
  if (value >= kKiB * kKiB) return locale.toString(value / (kKiB * kKiB), 'f', 2) + QStringLiteral(" MB");
  if (value >= kKiB) return locale.toString(value / kKiB, 'f', 2) + QStringLiteral(" KB");
  return locale.toString(static_cast<qulonglong>(bytes)) + QStringLiteral(" Byte");
}

QString ShownDateTimeFormat() {
  const QLocale locale;
  QString date = locale.dateFormat(QLocale::ShortFormat);
  if (!date.contains(QLatin1String("yyyy"))) date.replace(QLatin1String("yy"), QLatin1String("yyyy"));
  QString time = locale.timeFormat(QLocale::ShortFormat);
  if (!time.contains(QLatin1String("ss"))) time.replace(QLatin1String("mm"), QLatin1String("mm:ss"));
  return date + QLatin1Char(' ') + time;
}

QString ShownDateTime(const QDateTime& time) { return QLocale().toString(time, ShownDateTimeFormat()); }

}  // namespace tarnwick::app
