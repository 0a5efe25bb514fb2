<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="en_US">
<context>
    <name>ChatGeneration</name>
    <message numerus="yes">
        <source>%n image(s) are no longer with the conversation; the export leaves them out.</source>
        <translation>
            <numerusform>%n image is no longer with the conversation; the export leaves it out.</numerusform>
            <numerusform>%n images are no longer with the conversation; the export leaves them out.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>Fmt</name>
    <message numerus="yes">
        <source>%Ln byte(s)</source>
        <translation>
            <numerusform>%Ln byte</numerusform>
            <numerusform>%Ln bytes</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>ModelDetailsView</name>
    <message numerus="yes">
        <source>%n token(s)</source>
        <translation>
            <numerusform>%n token</numerusform>
            <numerusform>%n tokens</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>ModelSettingsView</name>
    <message numerus="yes">
        <source>%n minute(s)</source>
        <translation>
            <numerusform>%n minute</numerusform>
            <numerusform>%n minutes</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n hour(s)</source>
        <translation>
            <numerusform>%n hour</numerusform>
            <numerusform>%n hours</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n token(s)</source>
        <translation>
            <numerusform>%n token</numerusform>
            <numerusform>%n tokens</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>ModelsView</name>
    <message numerus="yes">
        <source>%n more models are on the engine but not shown here.</source>
        <translation>
            <numerusform>%n more model is on the engine but not shown here.</numerusform>
            <numerusform>%n more models are on the engine but not shown here.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>ServerCheck</name>
    <message numerus="yes">
        <source>Connected to %1: %n model(s)</source>
        <translation>
            <numerusform>Connected to %1: %n model</numerusform>
            <numerusform>Connected to %1: %n models</numerusform>
        </translation>
    </message>
</context>
</TS>
