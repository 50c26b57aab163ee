# Embedded resources, in the order of the resource table. The binary-data tool keeps this order in
# BinaryData::namedResourceList and BinaryData::originalFilenames. Append new files in their table place.
set(CALVOR_RESOURCES
    resources/default_organ.json
)
list(TRANSFORM CALVOR_RESOURCES PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/")
