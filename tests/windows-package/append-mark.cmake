# cmake -DFILE=… -DMARK=… -P append-mark.cmake: appends MARK to FILE.
file(APPEND "${FILE}" "${MARK}")
