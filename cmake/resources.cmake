# Embedded resources, in the order of the resource table. The binary-data tool keeps this order in
# BinaryData::namedResourceList and BinaryData::originalFilenames. Append new files in their table place.
# The impulse responses, images and icons are written by the programs in tools/; the fonts come from
# Debian font packages, their licences beside them.
set(CALVOR_RESOURCES
    resources/default_organ.json
    resources/EBGaramond12-AllSC.ttf
    resources/routed-gothic-narrow.ttf
    resources/icon256.png
    resources/icon64.png
    resources/tuning-fork-hover.svg
    resources/tuning-fork.svg
    resources/1st_baptist_nashville_balcony.wav
    resources/elveden_hall_suffolk_england.wav
    resources/lady_chapel_stalbans.wav
    resources/r1_nuclear_reactor_hall.wav
    resources/st_andrews_church.wav
    resources/st_georges_far.wav
    resources/st_laurentius_molenbeek.wav
    resources/york_council_chamber.wav
    resources/york_minster.wav
    resources/york_uni_sportscentre.wav
)
list(TRANSFORM CALVOR_RESOURCES PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/")
