<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es" sourcelanguage="es">
<context>
    <name>PlaylistSection</name>
    <message numerus="yes">
        <source>%n canciones</source>
        <translation>
            <numerusform>%n canción</numerusform>
            <numerusform>%n canciones</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>FileIntake</name>
    <message numerus="yes">
        <source>orvella: de la lista «%1» se omiten %n entradas que no son archivos de este equipo que se puedan leer; la primera, «%2».</source>
        <translation>
            <numerusform>orvella: de la lista «%1» se omite %n entrada que no es un archivo de este equipo que se pueda leer: «%2».</numerusform>
            <numerusform>orvella: de la lista «%1» se omiten %n entradas que no son archivos de este equipo que se puedan leer; la primera, «%2».</numerusform>
        </translation>
    </message>
</context>
</TS>
