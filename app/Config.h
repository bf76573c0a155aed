// The configuration object: the product's fixed texts and the addresses of
// its web pages. One process-wide object, made on first use by GetConfig().
//
// CDRConfig is the general edition's; PhotoDRConfig, the photo edition's,
// overrides the product name and its own pages. Every answer is a new
// string.
#pragma once

#include <QString>

namespace tarnwick::app {

class CDRConfig {
 public:
  CDRConfig();
  virtual ~CDRConfig() = default;
  CDRConfig(const CDRConfig&) = delete;
  CDRConfig& operator=(const CDRConfig&) = delete;

  virtual QString GetHomePage() const;
  virtual QString GetHelpPage() const;
  virtual QString GetUpdatePage() const;
  // Two pages of the project on social networks (index 0 and 1).
  virtual QString GetSocialPage(int index) const;
  virtual QString GetNewsFeed() const;
  virtual QString GetTranslatePage() const;
  virtual QString GetSupportPage() const;
  virtual QString GetReviewPage() const;
  virtual QString GetSupportMail() const;
  virtual QString GetSupportMailName() const;
  // "major.minor" of this build.
  virtual QString GetVersionText() const;
  virtual QString GetProductName() const;
  virtual QString GetBrandName() const;
  // The main window's title: the product name followed by the version.
  virtual QString GetMainTitle() const;

  int major() const { return major_; }
  int minor() const { return minor_; }

 protected:
  // The project's pages all live under this address.
  static QString Page(const char* path);

 private:
  int major_ = 0;
  int minor_ = 0;
};

class PhotoDRConfig : public CDRConfig {
 public:
  QString GetHomePage() const override;
  QString GetHelpPage() const override;
  QString GetUpdatePage() const override;
  QString GetSupportPage() const override;
  QString GetReviewPage() const override;
  QString GetProductName() const override;
};

// The process's configuration (the photo edition's).
CDRConfig& GetConfig();

// Text numbers of the shell.
enum ShellText : int {
  kTextAlreadyRunning = 311,
  kTextNeedAdministrator = 332,
  kTextGeneralProductName = 350,
  kTextHelpMenu = 2001,
  kTextOnlineHelp = 2002,
  kTextContactUs = 2003,
  kTextCheckForUpdate = 2004,
  kTextHomepage = 2005,
  kTextAbout = 2006,
  kTextReviews = 2007,
  kTextSetLocaleFailed = 2008,
  kTextMemoryProblem = 2009,
  kTextAddYourLang = 2010,
  kTextLanguageTip = 2011,
  kTextRightsGoOn = 2012,
  kTextPageTitle = 2013,
  kTextPageSubtitle = 2014,
  kTextPagePlaceholder = 2015,
  kTextVersion = 2016,
  kTextAboutBody = 2017,
  kTextLicence = 2018,
  kTextLogWhere = 2019,
  kTextUserGuide = 2020,
  kTextGuideInEnglish = 3329,
  kTextReportTitle = 2021,
  kTextReportBody = 2022,
  kTextOpenLogFolder = 2023,
  kTextClose = 2024,
  kTextOk = 2025,
  kTextHelpTip = 2026,
  kTextReviewsTip = 2027,
  kTextPageStepHint = 2028,
  // The wizard.
  kTextNoFilesFound = 106,
  kTextStopScanning = 185,
  kTextScanningInProgress = 186,
  kTextCancelling = 187,
  kTextModePartition = 210,
  kTextModeDeleted = 211,
  kTextModeFull = 212,
  kTextModeMedia = 213,
  kTextBack = 315,
  kTextCalculating = 318,
  kTextPhotoRecovery = 2029,
  kTextSearchNewDevice = 2030,
  kTextOpenDiskImage = 2031,
  kTextDiskImages = 2032,
  kTextDiskImageFile = 2033,
  kTextFullScanTitle = 2034,
  kTextElapsedTime = 2035,
  kTextRemainingTime = 2036,
  kTextCounterFiles = 2037,
  kTextCounterFatFolders = 2038,
  kTextCounterNtfsRecords = 2039,
  kTextCounterExfatEntrySets = 3100,
  kTextCancel = 2040,
  kTextScanComplete = 2041,
  kTextFilesFoundOn = 2042,
  kTextFileTypeColumn = 2043,
  kTextFilesColumn = 2044,
  kTextNoDevices = 2045,
  // Why a disk of the list cannot be scanned.
  kTextNoReadPermission = 3330,
  kTextCannotOpen = 3331,
  kTextNotADisk = 3333,
  kTextNoMedium = 3334,
  // Devices, images and scans as the pages describe them.
  kTextFileSystemOf = 3340,
  kTextNoKnownFileSystem = 3341,
  kTextBusScsi = 3342,
  kTextBusAtapi = 3343,
  kTextBus1394 = 3344,
  kTextBusSsa = 3345,
  kTextBusFibre = 3346,
  kTextBusUsb = 3347,
  kTextBusRaid = 3348,
  kTextImageNotFound = 3350,
  kTextImageIsFolder = 3351,
  kTextImageUnreadable = 3352,
  kTextImageEmpty = 3353,
  kTextImageNotADevice = 3354,
  kTextDeviceUnreadable = 3355,
  kTextScanFailed = 3356,
  kTextScanningDevice = 2046,
  kTextOperationColumn = 2047,
  kTextRawTab = 183,
  kTextAdvancedSettings = 287,
  kTextAdvancedSettingsTip = 288,
  kTextRecoverRaw = 2048,
  kTextRawOnly = 2049,
  kTextMaxFileSize = 2050,
  kTextBytes = 2051,
  kTextExtraSearch = 2052,
  kTextDefault = 2053,
  kTextMaxFileSizeHelp = 4200,
};

}  // namespace tarnwick::app
