#pragma once
// What applications of the administrative HTTP port use: requests and responses, the application interface, the
// server, dates, status phrases and percent-encoding.

#include "http/http_date.hpp"
#include "http/http_records.hpp"
#include "http/http_server.hpp"
#include "http/resource.hpp"
#include "http/url_escape.hpp"
