#pragma once
// The encoder's profiles, read by the window (its profile list, the keyword it
// sends, the resolutions it allows) and by the stand-in encoder (the name it
// takes, the family and the lean it gives the page). A profile is added here.
// The tools see this header and the markers only; it includes nothing of the
// program.

#include <array>
#include <cstddef>
#include <string_view>

namespace Profiles {

// Which resolutions the window lets a profile take.
enum class DpiRule {
    Any,          // the resolution follows the keyword
    Only300,      // the keyword alone, and only at "300"
    Only200Or300, // the resolution follows the keyword, only at "200" or "300"
};

// In the order of the window's list; My is the user's own, resolved from profiles.ini.
enum class Family {
    Scan, Draw, Manuscript, Aggressive, Map, Clean, Bitonal, Photo,
    VeryAggressive, Fast, FineText, Invert, FineInvert, EscanJp, Fine, My
};

// From the most faithful to the smallest.
enum class Quality { Lossless, QuasiLossless, Conservative, Default, Lossy, Aggressive };

// How a page is coded when no JB2 format is asked for.
enum class Lean {
    ByPage,  // bitonal when the page has two colours, text and colour layers otherwise
    Bitonal, // a text layer only
    Photo,   // one picture
};

struct Profile {
    std::string_view displayName; // the window's list entry, UTF-8
    std::string_view keyword;     // what the window sends after "--profile="
    DpiRule rule;
    std::string_view name;        // the encoder's name; a resolution may follow it
    std::string_view familyName;  // the family in profiles.ini; empty for the user's own
    Family family;
    Lean lean;
    Quality quality;              // when no quality option is given
    int minLossLevel;             // cjb2's -losslevel at least
    bool negative;                // the page is coded as its negative
};

inline constexpr std::array<Profile, 16> All = {{
    {"Нормальный", "scan", DpiRule::Any, "scan", "scan",
     Family::Scan, Lean::ByPage, Quality::Default, 0, false},
    {"Рисунок", "draw", DpiRule::Any, "draw", "draw",
     Family::Draw, Lean::ByPage, Quality::Default, 0, false},
    {"Рукопись", "manuscript", DpiRule::Any, "manuscript", "manuscript",
     Family::Manuscript, Lean::ByPage, Quality::Default, 0, false},
    {"Агрессивный", "aggressive", DpiRule::Any, "aggressive", "aggressive",
     Family::Aggressive, Lean::ByPage, Quality::Lossy, 0, false},
    {"Карта", "map", DpiRule::Any, "map", "map",
     Family::Map, Lean::ByPage, Quality::Default, 0, false},
    {"Очищеный", "clean", DpiRule::Any, "clean", "clean",
     Family::Clean, Lean::Bitonal, Quality::Default, 1, false},
    {"Черно-белый", "bitonal", DpiRule::Any, "bitonal", "bitonal",
     Family::Bitonal, Lean::Bitonal, Quality::Default, 0, false},
    {"Фотография", "photo", DpiRule::Any, "photo", "photo",
     Family::Photo, Lean::Photo, Quality::Default, 0, false},
    {"Очень агрессивный (300)", "very-aggressive300", DpiRule::Only300, "very-aggressive", "very-aggressive",
     Family::VeryAggressive, Lean::ByPage, Quality::Aggressive, 0, false},
    {"Быстрый (300)", "fast300", DpiRule::Only300, "fast", "fast",
     Family::Fast, Lean::Bitonal, Quality::Default, 0, false},
    {"fine-text (300)", "fine-text300", DpiRule::Only300, "fine-text", "fine-text",
     Family::FineText, Lean::Bitonal, Quality::Conservative, 0, false},
    {"инверсный (300)", "invert300", DpiRule::Only300, "invert", "invert",
     Family::Invert, Lean::Bitonal, Quality::Default, 0, true},
    {"fine-invert (300)", "fine-invert300", DpiRule::Only300, "fine-invert", "fine-invert",
     Family::FineInvert, Lean::Bitonal, Quality::Conservative, 0, true},
    {"Электронный (200,300)", "escan-jp-", DpiRule::Only200Or300, "escan-jp-", "escan-jp",
     Family::EscanJp, Lean::ByPage, Quality::Default, 0, false},
    {"Электронный fine(200,300)", "-fine", DpiRule::Only200Or300, "-fine", "fine",
     Family::Fine, Lean::ByPage, Quality::Conservative, 0, false},
    {"My_", "my_", DpiRule::Any, "my_", "",
     Family::My, Lean::ByPage, Quality::Default, 0, false},
}};

constexpr bool inFamilyOrder()
{
    for (std::size_t i = 0; i < All.size(); ++i)
        if (static_cast<std::size_t>(All[i].family) != i)
            return false;
    return true;
}
static_assert(inFamilyOrder(), "a profile's row is found by its family");

constexpr const Profile &of(Family family)
{
    return All[static_cast<std::size_t>(family)];
}

// The quality options' words; "default" is written only in profiles.ini.
struct QualityName {
    std::string_view word;
    Quality quality;
};
inline constexpr std::array<QualityName, 6> Qualities = {{
    {"lossless", Quality::Lossless}, {"quasilossless", Quality::QuasiLossless},
    {"conservative", Quality::Conservative}, {"default", Quality::Default},
    {"lossy", Quality::Lossy}, {"aggressive", Quality::Aggressive},
}};

} // namespace Profiles
