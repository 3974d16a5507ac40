// The dataset framework in one include.
#pragma once

#include "framework/component.h"
#include "framework/connection.h"
#include "framework/convert.h"
#include "framework/datasource.h"
#include "framework/dataset.h"
#include "framework/errors.h"
#include "framework/fields.h"
#include "framework/fieldtypes.h"
#include "framework/indexdefs.h"
#include "framework/messages.h"
#include "framework/params.h"
#include "framework/sets.h"
#include "framework/streams.h"
#include "framework/variant.h"
