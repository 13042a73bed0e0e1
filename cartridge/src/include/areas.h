// The areas of the world.
#ifndef MOSSVALE_AREAS_H
#define MOSSVALE_AREAS_H

#define AREA_MEADOW 0
#define AREA_WOOD 1
#define AREA_RUINS 2
#define AREA_SHRINE 3
#define AREA_COUNT 4

#endif
