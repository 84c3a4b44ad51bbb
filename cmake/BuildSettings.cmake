# Build settings of the product. Every value the code treats as a build setting is a cache variable here
# and lands in one generated header, build_settings.h (target pl::build_settings), and in
# build_settings.json for the test peers.

# Product identity
set(PL_BRAND_ID "pl" CACHE STRING "Brand id: log file name, single-instance lock, SDK brand")
set(PL_PRODUCT_NAME "帕洛网络电话" CACHE STRING "Product name: window title and single-instance window name")
set(PL_PRODUCT_VERSION "1.2.2.0" CACHE STRING "Client version sent to the service")
set(PL_COMPANY_NAME "帕洛网络" CACHE STRING "Company name, also the built-in service contact's company")
set(PL_INVITER_CODE "101" CACHE STRING "Inviter code")

# Service addresses (the bundled local service by default)
set(PL_MINISVR_HOST "127.0.0.1" CACHE STRING "Mini-server host of the XML messages and JSON queries")
set(PL_MINISVR_PORT "8080" CACHE STRING "Mini-server port")
set(PL_WEB_HOST "127.0.0.1" CACHE STRING "Web host of the service's pages")
set(PL_WEB_PORT "8080" CACHE STRING "Web host port (80 gives addresses without a port)")
set(PL_WEBSITE_URL "http://127.0.0.1:8080/" CACHE STRING "The service's web-site address shown in the about box")
set(PL_SERVICE_PHONE "4006000000" CACHE STRING "Customer-service telephone number (built-in contact)")
set(PL_SERVICE_QQ "800000000" CACHE STRING "Customer-service instant-messenger number (built-in contact)")

# Keys. The data-file key and the datagram framing are obfuscation the servers and stored files rely on,
# not protection.
set(PL_FILE_KEY "Max buys red tea cups!" CACHE STRING "RC4 key of the local data files (22 characters)")
set(PL_CIPHER_KEY "QvSoftPhone#2012" CACHE STRING "Built-in 16-character key of the password cipher (must match the service)")
# The default is the demo key of the bundled local service (its private half is
# local_service/demo_keys/demo_update_private_key.pem): a release build sets its own. Line breaks are
# written \n.
set(PL_UPDATE_PUBKEY_PEM "-----BEGIN PUBLIC KEY-----\\nMCowBQYDK2VwAyEAUxYUTzF/VmDTuDPzhYlg2jqydXY6W5goSyYRQyM+6No=\\n-----END PUBLIC KEY-----\\n"
  CACHE STRING "PEM public key that verifies downloaded update programs (Ed25519; line breaks as \\n)")
if(PL_UPDATE_PUBKEY_PEM STREQUAL "")
  # An older build folder may still hold the empty key of its first configuration.
  message(WARNING "PL_UPDATE_PUBKEY_PEM is empty: every downloaded update will be refused "
                  "(cmake -U PL_UPDATE_PUBKEY_PEM <build> restores the default)")
endif()

# SIP datagram framing, agreed with the service's SIP servers (comma-separated byte values)
set(PL_SIP_MARKER "0x51,0x56,0x50,0x4c,0x01" CACHE STRING "The 5 marker bytes of an enciphered SIP datagram")
set(PL_SIP_FIXED "0x02,0x00,0x10,0x00,0x00,0x01" CACHE STRING "The 6 fixed bytes of an enciphered SIP datagram header")
set(PL_SIP_KEEPALIVE_KIND "0x51,0x56,0x4b,0x41,0x00" CACHE STRING "The 5 kind bytes of the NAT keep-alive datagram")

# Fixed public addresses towards which the local interface is learnt (a UDP connect: nothing is sent)
set(PL_PROBE_IPV4 "8.8.8.8" CACHE STRING "Public IPv4 address used to learn the local interface")
set(PL_PROBE_IPV6 "2001:4860:4860::8888" CACHE STRING "Public IPv6 address used to learn the local interface")

# Presence
set(PL_PRESENCE_SCHEMA_HOST "schemas.microsoft.com" CACHE STRING "Host of the MS presence document's schema URL")

string(LENGTH "${PL_FILE_KEY}" _len)
if(NOT _len EQUAL 22)
  message(FATAL_ERROR "PL_FILE_KEY must be 22 characters")
endif()
string(LENGTH "${PL_CIPHER_KEY}" _len)
if(NOT _len EQUAL 16)
  message(FATAL_ERROR "PL_CIPHER_KEY must be 16 characters")
endif()

function(_pl_count_bytes var expected)
  string(REPLACE "," ";" _list "${${var}}")
  list(LENGTH _list _n)
  if(NOT _n EQUAL ${expected})
    message(FATAL_ERROR "${var} must list ${expected} bytes")
  endif()
endfunction()
_pl_count_bytes(PL_SIP_MARKER 5)
_pl_count_bytes(PL_SIP_FIXED 6)
_pl_count_bytes(PL_SIP_KEEPALIVE_KIND 5)
# JSON has no hex literals
foreach(v PL_SIP_MARKER PL_SIP_FIXED PL_SIP_KEEPALIVE_KIND)
  string(REPLACE "," ";" _list "${${v}}")
  set(_dec "")
  foreach(b IN LISTS _list)
    math(EXPR d "${b}" OUTPUT_FORMAT DECIMAL)
    list(APPEND _dec ${d})
  endforeach()
  string(REPLACE ";" "," _dec "${_dec}")
  set(${v}_JSON "[${_dec}]")
endforeach()

set(PL_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
configure_file(${PROJECT_SOURCE_DIR}/config/build_settings.h.in ${PL_GENERATED_DIR}/build_settings.h @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/config/build_settings.json.in ${PL_GENERATED_DIR}/build_settings.json @ONLY)

add_library(pl_build_settings INTERFACE)
target_include_directories(pl_build_settings INTERFACE ${PL_GENERATED_DIR})
add_library(pl::build_settings ALIAS pl_build_settings)
