// The export table filled from the shared library plrnkvtm.
#pragma once

#include "KvtmApi.h"

KvtmApi libraryKvtm();
