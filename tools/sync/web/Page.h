// The page the web server serves at /: page.html, built into the program.
#ifndef HALVANE_SYNC_WEB_PAGE_H
#define HALVANE_SYNC_WEB_PAGE_H

#include <string>

namespace tools::sync::web {

const std::string& PageHtml();

}  // namespace tools::sync::web

#endif
