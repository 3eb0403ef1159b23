#pragma once

#include <QIcon>

// The program's icon as pictures drawn from dist/dizevu.svg when the program
// was built, at the sizes X asks a scalable icon for: the same pictures the
// window would otherwise draw from the SVG before it could show.
QIcon appIcon();
