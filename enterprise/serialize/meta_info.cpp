/*
 * Builds the tables that describe the serializable types and the properties of the logon type.
 * BuildTypeMetaInfo walks the name list and gives each entry a trait list of its own, while
 * InitLogonPropertyMetaInfo fills a map from property name to trait list. Both tables are made
 * once, during static initialisation, and are then handed out as const references by the two
 * getters at the end. C++ sets no order between the initialisers of different source files, so
 * another file's static initialiser must not rely on the getters.
 */
#include "enterprise/serialize/meta_info.h"

#include <string>

#include "core/common/text_conversion.h"

namespace Serialization {
namespace {

// The qualified names of the serializable types, in registration order.
const char* const kRegisteredTypes[] = {
    "Connectivity::Logon",
    "ConfigurationManagement::TraceConfiguration",
    "ConfigurationManagement::SnmpTraceConfiguration",
    "ConfigurationManagement::EventTraceConfiguration",
    "ConfigurationManagement::CommonNotifyConfiguration",
    "ConfigurationManagement::RebootSysinfoConfiguration",
    "ConfigurationManagement::ErrorConfiguration",
    "ConfigurationManagement::EmailNotifyConfiguration",
    "ConfigurationManagement::NotificationConfiguration",
    "ConfigurationManagement::DisasterRecoveryPlanConfiguration",
    "ConfigurationManagement::ArchiveProtectionConfiguration",
    "ConfigurationManagement::CompressionLevelConfiguration",
    "ConfigurationManagement::BackupErrorConfiguration",
    "ConfigurationManagement::FileSecurityConfiguration",
    "ConfigurationManagement::ArchiveFileSecurityConfiguration",
    "ConfigurationManagement::PriorityConfiguration",
    "ConfigurationManagement::SnapshotStorageConfiguration",
    "ConfigurationManagement::LvmSnapshotsConfiguration",
    "ConfigurationManagement::VolumeConfiguration",
    "ConfigurationManagement::IntermediateLocationConfiguration",
    "ConfigurationManagement::IncrementalBackupConfiguration",
    "ConfigurationManagement::ArchiveSplittingConfiguration",
    "ConfigurationManagement::MediaComponentsConfiguration",
    "ConfigurationManagement::FtpConnectionConfiguration",
    "ConfigurationManagement::EjectingRules",
    "ConfigurationManagement::AdditionalBackupConfiguration",
    "ConfigurationManagement::AdditionalRestoreConfiguration",
    "ConfigurationManagement::VMPowerManagementConfiguration",
    "ConfigurationManagement::SpeedConfiguration",
    "ConfigurationManagement::CommandConfiguration",
    "ConfigurationManagement::PrePostCommandConfiguration",
    "ConfigurationManagement::FileLevelBackupSnapshotConfiguration",
    "ConfigurationManagement::SchedulerTaskStartConditions",
    "ConfigurationManagement::SchedulerTaskFailureHandling",
    "ConfigurationManagement::ExclusionsInfo",
    "ConfigurationManagement::InitialSeedingConfiguration",
    "ConfigurationManagement::ProxyServerConfiguration",
    "ConfigurationManagement::GeneralOnlineBackupConfiguration",
    "ConfigurationManagement::OnlineBackupConfiguration",
    "ConfigurationManagement::SimultaneousBackupsConfiguration",
    "ConfigurationManagement::BackupCatalogingConfiguration",
    "ConfigurationManagement::ForensicConfiguration",
    "ConfigurationManagement::DiskBackupConfiguration",
    "ConfigurationManagement::VMSnapshotConfiguration",
    "ConfigurationManagement::VMBackupConfiguration",
    "ConfigurationManagement::VremBackupConfiguration",
    "ConfigurationManagement::NoBackupForXDaysAlert",
    "ConfigurationManagement::AlertsConfiguration",
    "ConfigurationManagement::TapeDevice",
    "ConfigurationManagement::TapeBackupConfiguration",
    "ConfigurationManagement::SchedulingConfiguration",
    "ConfigurationManagement::TaskExecutionWindowConfiguration",
    "ConfigurationManagement::TaskExecutionWindowPreset",
    "ConfigurationManagement::TaskExecutionWindowTimetableItem",
    "ConfigurationManagement::TaskExecutionWindowConfigurationEx",
    "ConfigurationManagement::CdpConfiguration",
    "ConfigurationManagement::BackupConfiguration",
    "ConfigurationManagement::DiskRestoreConfiguration",
    "ConfigurationManagement::FileRestoreConfiguration",
    "ConfigurationManagement::RestoreConfiguration",
    "ConfigurationManagement::BehaviorConfiguration",
    "ConfigurationManagement::ProtectionConfiguration",
    "ConfigurationManagement::RetentionsConfiguration",
    "ConfigurationManagement::GeneralProtectionConfiguration",
    "ConfigurationManagement::GeneralConfiguration",
    "ConfigurationManagement::SyncConfiguration",
    "ConfigurationManagement::WolProxyConfiguration",
    "ConfigurationManagement::CustomerExperienceConfiguration",
    "ConfigurationManagement::CentralizedConfiguration",
    "ConfigurationManagement::MachineManagementConfiguration",
    "ConfigurationManagement::SimultaneousBackupsLimitsConfiguration",
    "ConfigurationManagement::ZqsConfiguration",
    "ConfigurationManagement::StorageServerConfiguration",
    "ConfigurationManagement::UrdoReportingConfiguration",
    "ConfigurationManagement::UrdoConfiguration",
    "ConfigurationManagement::ApplianceDeploymentParams",
    "ConfigurationManagement::InstanceBinding",
    "ConfigurationManagement::ApplianceBindingParams",
    "ConfigurationManagement::ApplianceDeploymentConfiguration",
    "ConfigurationManagement::ApplianceBindingConfiguration",
    "ConfigurationManagement::HypervisorAConfiguration",
    "ConfigurationManagement::HypervisorARegistry",
    "ConfigurationManagement::VMCentralizedConfiguration",
    "ConfigurationManagement::VMConfiguration",
    "ConfigurationManagement::HciConfiguration",
    "ConfigurationManagement::HciRegistry",
    "ConfigurationManagement::HciVmConfiguration",
    "ConfigurationManagement::RetentionLimit",
    "ConfigurationManagement::NoCleanupRetentionRules",
    "ConfigurationManagement::SimpleCleanupRetentionRules",
    "ConfigurationManagement::GfsRetentionRules",
    "ConfigurationManagement::RetentionRulesConfiguration",
    "ConfigurationManagement::AcceptedAlertsCleanup",
    "ConfigurationManagement::InactiveAlertsAcceptance",
    "ConfigurationManagement::AlertCleanupRules",
    "ConfigurationManagement::ImmediateAlertsNotification",
    "ConfigurationManagement::AlertsReportNotification",
    "ConfigurationManagement::AlertEmailNotification",
    "ConfigurationManagement::AlertTimeBasedOption",
    "ConfigurationManagement::AlertConfiguration",
    "ConfigurationManagement::InactivitySettings",
    "ConfigurationManagement::ReplicationConfiguration",
    "ConfigurationManagement::DiskManagementConfiguration",
    "ConfigurationManagement::DulmConfiguration",
    "ConfigurationManagement::ConfigurationSavedEventData",
    "ConfigurationManagement::ActivityRetentionConfiguration",
    "ConfigurationManagement::CatalogConfiguration",
    "ScheduleManagement::TimeOfDay",
    "ScheduleManagement::Date",
    "ScheduleManagement::RepeatDuringDay",
    "ScheduleManagement::DailyCalendar",
    "ScheduleManagement::WeeklyCalendar",
    "ScheduleManagement::MonthlyDate",
    "ScheduleManagement::MonthlyDayOfWeek",
    "ScheduleManagement::MonthlyPeriodicDatePeriodic",
    "ScheduleManagement::MonthlyPeriodicDateMask",
    "ScheduleManagement::MonthlyPeriodicDayOfWeek",
    "ScheduleManagement::MonthlyMaskDatePeriodic",
    "ScheduleManagement::LogonAlarm",
    "ScheduleManagement::LogoffAlarm",
    "ScheduleManagement::TimeDistributionParameters",
    "ScheduleManagement::TimeAlarm",
    "ScheduleManagement::StartupAlarm",
    "ScheduleManagement::ShutdownAlarm",
    "ScheduleManagement::RebootAlarm",
    "ScheduleManagement::PowerOffAlarm",
    "ScheduleManagement::SpaceChangeAlarm",
    "ScheduleManagement::TimeSinceTaskFinishedAlarm",
    "ScheduleManagement::TimeSinceLastPolicyBackupAlarm",
    "ScheduleManagement::OnceAlarm",
    "ScheduleManagement::ApplicationInstallAlarm",
    "ScheduleManagement::EventLogMessageAlarm",
    "ScheduleManagement::CustomAlarm",
    "ScheduleManagement::OnceADayCondition",
    "ScheduleManagement::AllUsersIdleCondition",
    "ScheduleManagement::DestinationAvailableCondition",
    "ScheduleManagement::TimeIntervalCondition",
    "ScheduleManagement::AllLoggedOffCondition",
    "ScheduleManagement::TimeSinceLastPolicyBackupCondition",
    "ScheduleManagement::OnceInLifeCondition",
    "ScheduleManagement::PowerCablePluggedInCondition",
    "ScheduleManagement::NotOnMeteredConnectionCondition",
    "ScheduleManagement::NotOnBannedWiFiCondition",
    "ScheduleManagement::BatteryLevelEnoughCondition",
    "ScheduleManagement::IPRangesMatchedCondition",
    "ScheduleManagement::Schedule",
    "ScheduleManagement::Capabilities",
    "Common::TimePeriod",
    "Common::TimeInterval",
    "Common::Credentials",
    "AccessManagement::Logon",
};

// Name constants of the serialization and channel headers; nothing reads
// them, they only exist as those headers define them.
struct ChannelName {
  // Must be declared before characters: members are initialised in declaration order, and
  // characters takes its address from this string.
  std::string utf8;
  // Points into this object's own utf8 string and owns nothing. A copied ChannelName would still
  // point into the source object, so the records have to be built in place and stay there, as the
  // array below does.
  const char* characters;
  std::uint64_t reserved;
  explicit ChannelName(const char16_t* name) : utf8(ToUtf8(name)), characters(utf8.c_str()), reserved(0) {}
  // Static because it runs inside the constructor's initialiser list, before any member exists.
  // The name must not be null and must end with a 0 unit, since the length is found by scanning
  // for it.
  static std::string ToUtf8(const char16_t* name) {
    std::string out;
    // The converter works on unsigned short units, so the literal is viewed under that type
    // instead of being copied.
    const auto* units = reinterpret_cast<const unsigned short*>(name);
    // Counts units without the terminator: u"ChannelID" gives 9, and the converter is told to read
    // exactly these.
    std::size_t length = 0;
    while (units[length]) ++length;
    // The status is not looked at. The names passed in this file are ASCII literals, where each
    // unit becomes one byte.
    Utf16ToUtf8(out, units, length);
    return out;
  }
};

struct PropertyNameRecord {
  std::string name;
  // Zeroed by the default initialiser, so the constructor has to set the name alone.
  std::uint64_t reserved[2] = {};
  explicit PropertyNameRecord(const char* text) : name(text) {}
};

// The elements are converted to UTF-8 when the program starts, one constructor call per name, and
// keep their strings until exit.
const ChannelName kChannelNames[] = {ChannelName(u"TimeNowOffset"),  ChannelName(u"CacheReadDisabled"),
                                     ChannelName(u"ChannelID"),      ChannelName(u"ChannelCreation"),
                                     ChannelName(u"ChannelRemoval"), ChannelName(u"ChannelError")};
// Each doubled backslash in the literal is a single separator in the stored string. Unlike the
// channel names, this path stays in UTF-16.
const std::u16string kForensicKeyPath = u"Zorvani\\Brisvane\\Forensic data";
const PropertyNameRecord kClassIdName("ClassID");
const PropertyNameRecord kObjectName("Object");

// Produces one entry per name, in the order of the list above. The first one, for example, is
// named "Connectivity::Logon" and carries the single trait "Is" with that same name as its value.
std::vector<TypeMetaInfo> BuildTypeMetaInfo() {
  std::vector<TypeMetaInfo> types;
  // The element count comes from the array itself, so a name added to the list needs no change
  // here, and the vector does not reallocate while it is filled.
  types.reserve(sizeof kRegisteredTypes / sizeof kRegisteredTypes[0]);
  for (const char* name : kRegisteredTypes) {
    // The trait pointer starts out null and is set by the next call; an entry must not be pushed
    // before that, or its traits could not be dereferenced.
    TypeMetaInfo info{name, nullptr};
    InitTypeMetaInfo(info.traits, name);
    // The entry is moved, so the vector takes over the trait list without raising its share count.
    // The local is not used afterwards.
    types.push_back(std::move(info));
  }
  return types;
}

// Exists so that the map can be filled by a function that needs a mutable object and still end up
// in a const global.
PropertyMetaInfo BuildLogonProperties() {
  PropertyMetaInfo properties;
  InitLogonPropertyMetaInfo(properties);
  return properties;
}

// The logon record comes first, with its property map, then the others.
const std::vector<TypeMetaInfo> g_types = BuildTypeMetaInfo();
// Initialised after g_types, as globals of one file follow their order of definition. The map is
// an object of its own: no pointer ties it to the logon entry in g_types, so a reader has to fetch
// both.
const PropertyMetaInfo g_logonProperties = BuildLogonProperties();
const PropertyNameRecord kPolyTypeName("polyType");

}  // namespace

// Owns the list from the moment of the call, even when it throws, so a caller may pass the result
// of new directly and must not delete it afterwards.
void MakeMetaInfoTraitsPtr(MetaInfoTraitsPtr& out, MetaInfoTraits* traits) {
  try {
    // The temporary pointer is complete before the assignment. If its creation fails, out keeps
    // its former list; if it succeeds, out gives up its share of that list.
    out = MetaInfoTraitsPtr(traits);
  } catch (...) {
    // shared_ptr's constructor deletes the list itself when it throws.
    throw;
  }
}

// Appends a copy at the end and does not look for a trait of the same name, so calling it twice
// with one trait stores it twice.
void PushMetaInfoTrait(MetaInfoTraits& traits, const MetaInfoTrait& trait) { traits.push_back(trait); }

// Gives out a fresh list with a single trait, whatever it held before. Other holders of the former
// list keep it unchanged.
void InitTypeMetaInfo(MetaInfoTraitsPtr& out, const char* qualifiedName) {
  MakeMetaInfoTraitsPtr(out, new MetaInfoTraits());
  // Has to follow the call above, which makes out point to a list; a null pointer would be
  // dereferenced otherwise.
  PushMetaInfoTrait(*out, MetaInfoTrait{"Is", "StringValue", qualifiedName});
}

void InitLogonPropertyMetaInfo(PropertyMetaInfo& properties) {
  // Makes a repeated call give the same two entries. Without it, the emplace below would leave an
  // existing "User" entry in place, and the trait would be appended to that old list a second
  // time.
  properties.clear();
  MetaInfoTraitsPtr user;
  MakeMetaInfoTraitsPtr(user, new MetaInfoTraits());
  // The map shares the still empty list with the local pointer. The trait is added afterwards
  // through the map and is therefore seen by both.
  properties.emplace("User", user);
  // The find result is used without a test against end because the key was stored just before;
  // moving this line above the emplace would break that.
  PushMetaInfoTrait(*properties.find("User")->second, MetaInfoTrait{"Obscured", "NilValue", ""});
  MetaInfoTraitsPtr password;
  MakeMetaInfoTraitsPtr(password, new MetaInfoTraits());
  // The index operator first creates the entry with a null pointer and then assigns the list. It
  // would also replace an existing entry, unlike emplace; after the clear above both have the same
  // effect.
  properties["Password"] = password;
  // "Password" gets a list of its own with the same trait as "User", so a trait added later to one
  // property does not show up on the other.
  PushMetaInfoTrait(*properties.find("Password")->second, MetaInfoTrait{"Obscured", "NilValue", ""});
}

// Returns the table itself, not a copy, so the reference stays valid until static objects are
// destroyed at exit. Positions in it match those in kRegisteredTypes.
const std::vector<TypeMetaInfo>& GetRegisteredTypeMetaInfo() { return g_types; }

// The map holds the keys "User" and "Password". It is const, so a lookup has to use find or at,
// since the index operator needs a mutable map.
const PropertyMetaInfo& GetLogonPropertyMetaInfo() { return g_logonProperties; }

}  // namespace Serialization
