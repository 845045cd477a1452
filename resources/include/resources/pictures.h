#pragma once

// Makes the built-in pictures readable under ":/wavelength-lab/"; cheap to
// call again.
void registerPictures();
