#pragma once
// The user's own profile, --profile=my_<dpi>: family, quality and text layer read
// from profiles.ini (the user's under $XDG_CONFIG_HOME/dizevu, else the one
// installed beside morvex, else the built-in defaults that file also carries).

#include "encodeoptions.h"

#include <optional>
#include <variant>

namespace morvex {

struct OwnProfile {
    Family family = Family::Scan;
    std::optional<Quality> quality; // none: the family's own lean
    QString languages = QStringLiteral("rus+eng"); // Tesseract's form; empty: no text layer
};

QString userProfileFile();
QString shippedProfileFile();

// A file that does not exist gives the defaults.
std::variant<OwnProfile, Failure> readProfileFile(const QString &path);
// The user's file when it exists, else the shipped one.
std::variant<OwnProfile, Failure> loadOwnProfile(const QString &userFile, const QString &shippedFile);

// Resolves a my_ profile in place: its family, its quality unless the command line
// gave one, and its text layer languages.
std::optional<Failure> applyOwnProfile(EncodeOptions &options);

} // namespace morvex
