#pragma once
// documenttodjvu's command line: the options a run is given, and the profile
// names and their resolutions as the profile table spells them.

#include "suite.h"

#include "job/Profiles.h"

#include <QString>
#include <QStringList>
#include <variant>

namespace morvex {

// The resolutions a profile may name, and that an image's own is held to.
inline constexpr int kMinDpi = 25;
inline constexpr int kMaxDpi = 1200;

using Family = Profiles::Family;
using Quality = Profiles::Quality;

struct Profile {
    Family family = Family::Scan;
    int dpi = 0; // 0: the image's own resolution
};

enum class Jb2Format { Auto, Bitonal, Color, None };

struct EncodeOptions {
    bool verbose = false;
    Profile profile;
    bool qualityGiven = false;
    Quality quality = Quality::Default;
    Jb2Format jb2 = Jb2Format::Auto;
    QString input;    // IN, or empty with a list file
    QString listFile; // --filelist=
    QString output;
    int workers = 0;  // 0: one per core
    QString textLanguages; // Tesseract's languages for a hidden text layer; empty: none
    // Answered without a run: --help, --version.
    bool help = false;
    bool version = false;
};

std::variant<Profile, Failure> parseProfile(const QString &name);
std::variant<EncodeOptions, Failure> parseEncoderArgs(const QStringList &args);

} // namespace morvex
