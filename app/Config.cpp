/*
 * Supplies the product's texts and web addresses through one shared object. Page getters join a
 * relative path to a single site root, and callers of GetConfig() hold a base reference, so
 * virtual calls reach the photo overrides where these exist and the general answers elsewhere.
 */
#include "app/Config.h"

#include "app/Languages.h"

namespace tarnwick::app {

namespace {
// The project's own web presence; nothing here points elsewhere.
constexpr const char* kSite = "https://tarnwick.invalid/";
}  // namespace

CDRConfig::CDRConfig() : major_(TARNWICK_VERSION_MAJOR), minor_(TARNWICK_VERSION_MINOR) {}

// The root ends in a slash, so paths are given without a leading one.
QString CDRConfig::Page(const char* path) { return QString::fromLatin1(kSite) + QString::fromLatin1(path); }

QString CDRConfig::GetHomePage() const { return Page("pro/"); }
QString CDRConfig::GetHelpPage() const { return Page("pro/help/"); }
QString CDRConfig::GetUpdatePage() const { return Page("pro/update/"); }
// An index other than 0 gives the second page; none is rejected.
QString CDRConfig::GetSocialPage(int index) const { return Page(index == 0 ? "social/news/" : "social/forum/"); }
QString CDRConfig::GetNewsFeed() const { return Page("news/feed.xml"); }
QString CDRConfig::GetTranslatePage() const { return Page("translate/"); }
QString CDRConfig::GetSupportPage() const { return Page("pro/support/"); }
QString CDRConfig::GetReviewPage() const { return Page("pro/reviews/"); }
QString CDRConfig::GetSupportMail() const { return QStringLiteral("support@tarnwick.invalid"); }
QString CDRConfig::GetSupportMailName() const { return QStringLiteral("ninefoldrecovery support"); }
QString CDRConfig::GetVersionText() const { return QStringLiteral("%1.%2").arg(major_).arg(minor_); }
// Looked up on each call, not cached.
QString CDRConfig::GetProductName() const { return LoadText(kTextGeneralProductName); }
QString CDRConfig::GetBrandName() const { return QStringLiteral("Ninefold"); }
// Both calls are virtual, so an edition that overrides the product name changes its title too.
QString CDRConfig::GetMainTitle() const { return GetProductName() + QLatin1Char(' ') + GetVersionText(); }

QString PhotoDRConfig::GetHomePage() const { return Page("photo/"); }
QString PhotoDRConfig::GetHelpPage() const { return Page("photo/help/"); }
QString PhotoDRConfig::GetUpdatePage() const { return Page("photo/update/"); }
QString PhotoDRConfig::GetSupportPage() const { return Page("photo/support/"); }
QString PhotoDRConfig::GetReviewPage() const { return Page("photo/reviews/"); }
QString PhotoDRConfig::GetProductName() const { return QStringLiteral("Tarnwick Photo Recovery"); }

CDRConfig& GetConfig() {
  // Built on the first call, once even if several threads arrive together, and kept until the
  // process exits.
  static PhotoDRConfig config;
  return config;
}

}  // namespace tarnwick::app
