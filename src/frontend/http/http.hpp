#pragma once
// What applications of the administrative HTTP port use: requests and responses, the application interface, the
// server, dates, status phrases and percent-encoding.

#include "frontend/http/http_date.hpp"
#include "frontend/http/http_records.hpp"
#include "frontend/http/http_server.hpp"
#include "frontend/http/resource.hpp"
#include "frontend/http/url_escape.hpp"
