<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="eo">
<context>
    <name>VELKCloudTest</name>
    <message>
        <source>源文本</source>
        <translation>fonta teksto</translation>
    </message>
</context>
</TS>
