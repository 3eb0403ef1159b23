#pragma once

// The prefixes of the error lines by which the conversion tools speak to the
// program that runs them. Plain text, so that both sides of the pipe (the
// program, the stand-in tools) and their tests and benchmarks share them.
namespace ToolMarker {

inline constexpr char Error[] = "** Message name:  Error";
inline constexpr char Parameter[] = "Parameter:";
// A tool's notice that is not a failure: the program logs it only when it
// also carries Parameter.
inline constexpr char Warning[] = "** Message name:  Warning";

} // namespace ToolMarker
