#include "resources/pictures.h"

#include <QtGlobal>

// Outside any namespace, as Qt's resource macro requires.
static int registerOnce()
{
    Q_INIT_RESOURCE(wavelength_pictures);
    return 0;
}

void registerPictures()
{
    [[maybe_unused]] static const int registered = registerOnce();
}
