#include "app/FontWarmUp.h"

#include <fontconfig/fontconfig.h>

// Qt's font database asks fontconfig for the same configuration later and
// then finds it loaded; fontconfig makes it once, whichever thread asks first.
FontWarmUp::FontWarmUp() : m_thread([] { FcInit(); }) {}

FontWarmUp::~FontWarmUp()
{
    wait();
}

void FontWarmUp::wait()
{
    if (m_thread.joinable())
        m_thread.join();
}
