# The web service's base address is compiled into the program, and the pages send the user's
# token to it: it must be an https origin (no path, no trailing slash, no user part). Plain
# http is accepted only for a loopback host, where a test build runs its stand-in service.

# Sets `out_var` to an empty text when `url` is acceptable, else to the reason.
function(velmora_api_url_problem url out_var)
  set(port "(:[0-9]+)?")
  if(url MATCHES "^https://[^/?#@\\\\]+$")
    set(${out_var} "" PARENT_SCOPE)
  elseif(url MATCHES "^http://(localhost|127\\.[0-9]+\\.[0-9]+\\.[0-9]+|\\[::1\\])${port}$")
    set(${out_var} "" PARENT_SCOPE)
  elseif(url MATCHES "^http://")
    set(${out_var} "plain http is allowed only for a loopback host (localhost, 127.x.x.x, [::1])"
        PARENT_SCOPE)
  else()
    set(${out_var} "it must be an https origin without a path or trailing slash" PARENT_SCOPE)
  endif()
endfunction()
