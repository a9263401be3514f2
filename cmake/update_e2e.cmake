# The trust material of the test-only orvo-update-e2e executable, made once
# per build folder in build/update-e2e/:
#   keys/minisign.pub, keys/minisign.key  an unencrypted minisign key pair
#   tls/ca.pem, tls/ca.key                 a certificate authority
#   tls/server.pem, tls/server.key         its certificate for IP:127.0.0.1
# The end-to-end update tests sign their bundles with keys/minisign.key and
# serve them with tls/server.pem at ORVO_UPDATE_E2E_HOST.
#
# Sets ORVO_UPDATE_E2E_READY, ORVO_UPDATE_E2E_HOST, ORVO_UPDATE_E2E_PUBKEY and
# ORVO_UPDATE_E2E_CA.

set(ORVO_UPDATE_E2E_PORT 47443 CACHE STRING
    "Fixed loopback port of the end-to-end update server (https://127.0.0.1:<port>)")
set(ORVO_UPDATE_E2E_DIR ${PROJECT_BINARY_DIR}/update-e2e)
set(ORVO_UPDATE_E2E_HOST "127.0.0.1:${ORVO_UPDATE_E2E_PORT}")
set(ORVO_UPDATE_E2E_CA ${ORVO_UPDATE_E2E_DIR}/tls/ca.pem)
set(ORVO_UPDATE_E2E_READY FALSE)

find_program(ORVO_MINISIGN minisign)
find_program(ORVO_OPENSSL openssl)
find_program(ORVO_BASE64 base64)
if(NOT ORVO_MINISIGN OR NOT ORVO_OPENSSL OR NOT ORVO_BASE64)
  message(STATUS "minisign, openssl or base64 not found: orvo-update-e2e is not built")
  return()
endif()

function(orvo_e2e_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE error
                  INPUT_FILE /dev/null)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "making the update test material failed: ${ARGN}\n${error}")
  endif()
endfunction()

set(keys ${ORVO_UPDATE_E2E_DIR}/keys)
set(tls ${ORVO_UPDATE_E2E_DIR}/tls)
if(NOT EXISTS ${keys}/minisign.pub OR NOT EXISTS ${keys}/minisign.key)
  file(MAKE_DIRECTORY ${keys})
  orvo_e2e_run(${ORVO_MINISIGN} -G -W -f -p ${keys}/minisign.pub -s ${keys}/minisign.key)
endif()
if(NOT EXISTS ${tls}/server.pem)
  file(MAKE_DIRECTORY ${tls})
  file(WRITE ${tls}/server.ext "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
       "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n")
  orvo_e2e_run(${ORVO_OPENSSL} req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=orvo update test CA"
               -keyout ${tls}/ca.key -out ${tls}/ca.pem)
  orvo_e2e_run(${ORVO_OPENSSL} req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1"
               -keyout ${tls}/server.key -out ${tls}/server.csr)
  orvo_e2e_run(${ORVO_OPENSSL} x509 -req -in ${tls}/server.csr -CA ${tls}/ca.pem -CAkey ${tls}/ca.key
               -CAcreateserial -days 3650 -extfile ${tls}/server.ext -out ${tls}/server.pem)
endif()
execute_process(COMMAND ${ORVO_BASE64} -w0 ${keys}/minisign.pub OUTPUT_VARIABLE ORVO_UPDATE_E2E_PUBKEY
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot read ${keys}/minisign.pub")
endif()
set(ORVO_UPDATE_E2E_READY TRUE)
