#include "ui/diZevu.h"

#include "ui/Controls.h"
#include "ui_diZevu.h"

void TdiZevu::bindRun()
{
}
