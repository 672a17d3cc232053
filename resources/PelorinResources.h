// Registers the images compiled into the programs (the ":/image/" tree).
#pragma once

// Call once before the first image is used; further calls do nothing.
void initPelorinResources();
