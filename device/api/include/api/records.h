#pragma once
// Every record of the plain call interface: the only device-side types that app code knows.
#include "api/lan_search_records.h"
#include "api/local_records.h"
#include "api/login_records.h"
#include "api/picture_records.h"
#include "api/remote_record_records.h"
#include "api/stream_records.h"
