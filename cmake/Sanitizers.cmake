# PXL_SANITIZE: "address,undefined" (ASan + UBSan) or "thread" (TSan), applied
# to every target so the host layer, the handler and the tests agree.
if(PXL_SANITIZE)
  if(PXL_SANITIZE MATCHES "thread" AND PXL_SANITIZE MATCHES "address")
    message(FATAL_ERROR "ThreadSanitizer cannot be combined with AddressSanitizer")
  endif()
  set(_pxl_san_flags -fsanitize=${PXL_SANITIZE} -fno-omit-frame-pointer -g)
  if(PXL_SANITIZE MATCHES "undefined")
    list(APPEND _pxl_san_flags -fno-sanitize-recover=all)
  endif()
  add_compile_options(${_pxl_san_flags})
  add_link_options(-fsanitize=${PXL_SANITIZE})
  message(STATUS "Sanitizers: ${PXL_SANITIZE}")
endif()
