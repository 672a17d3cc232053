// The export table filled from the shared library plrnkvtm.
#pragma once

#include "app/core/KvtmApi.h"

KvtmApi libraryKvtm();
